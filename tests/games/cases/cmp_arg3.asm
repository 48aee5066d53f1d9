; cmp_arg3(a, b, c): a comparator declaring three arguments, given two: the third must read undefined on every call,
; though each call sets it to 100 before it returns; when it does not, the comparator answers 1000000 (never "before"),
; which leaves the array out of order.
code cmp_arg3 args 3
  push.v argpos.#2
  call.i typeof 1
  push.s "undefined"
  conv.s.v
  set.v.v eq
  bt fresh
  push.i 1000000
  conv.i.v
  ret.v
fresh:
  push.i 100
  conv.i.v
  pop.v.v argpos.#2
  push.v argpos.#0
  push.v argpos.#1
  sub.v.v
  ret.v
end
