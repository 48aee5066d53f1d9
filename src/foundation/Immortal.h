// Storage for a process-wide object that is built at load and never destroyed.
//
// Objects that other code may use during exit (consoles, the memory manager's pools) live in
// an Immortal: the union's empty destructor keeps the object's destructor from ever running,
// so no exit-time destructor can find it torn down. The object should have a constexpr
// constructor, so that it is ready before any code of the process runs.
#pragma once

template <typename T>
union Immortal {
    template <typename... A>
    constexpr explicit Immortal(A... a) : object(a...) {}
    ~Immortal() {}
    T object;
};
