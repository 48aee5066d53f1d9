; cmp_overwrite(a, b): answers a - b (numbers), the difference of their lengths (strings) or b.k - a.k (structs, the
; order reversed), then stores a new string (made by string(), a record of its own each call) over each of its two
; arguments: the cells handed back hold those strings, which the sort must release, and the elements being sorted stay
; as they were.
code cmp_overwrite args 2
  push.v argpos.#0
  call.i typeof 1
  push.s "string"
  conv.s.v
  set.v.v eq
  bt texts
  push.v argpos.#0
  call.i typeof 1
  push.s "struct"
  conv.s.v
  set.v.v eq
  bt structs
  push.v argpos.#0
  push.v argpos.#1
  sub.v.v
  b overwrite
texts:
  push.v argpos.#0
  call.i string_length 1
  push.v argpos.#1
  call.i string_length 1
  sub.v.v
  b overwrite
structs:
  push.s "k"
  conv.s.v
  push.v argpos.#1
  call.i variable_struct_get 2
  push.s "k"
  conv.s.v
  push.v argpos.#0
  call.i variable_struct_get 2
  sub.v.v
overwrite:
  push.v argpos.#0
  call.i string 1
  pop.v.v argpos.#0
  push.v argpos.#1
  call.i string 1
  pop.v.v argpos.#1
  ret.v
end
