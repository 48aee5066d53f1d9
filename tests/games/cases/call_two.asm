; call_two(f, g, n): as call_n, the function value held in one local replaced before every call: f for the even
; numbers, g for the odd ones.
code call_two args 3
  push.s "cases_ready"
  conv.s.v
  call.i variable_global_exists 1
  conv.v.b
  bt ready
  exit.i
ready:
  push.i 0
  conv.i.v
  pop.v.v local.i
  push.i 0
  conv.i.v
  pop.v.v local.s
loop:
  push.v local.i
  push.v argpos.#2
  set.v.v lt
  bf done
  push.v local.i
  push.i 2
  conv.i.v
  mod.v.v
  push.i 0
  conv.i.v
  set.v.v eq
  bf odd
  push.v argpos.#0
  pop.v.v local.m
  b call
odd:
  push.v argpos.#1
  pop.v.v local.m
call:
  push.v local.s
  push.v local.i
  call.i @@This@@ 0
  push.v local.m
  call.v 1
  add.v.v
  pop.v.v local.s
  push.v local.i
  push.i 1
  add.i.v
  pop.v.v local.i
  b loop
done:
  push.v local.s
  ret.v
end
