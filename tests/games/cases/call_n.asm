; call_n(f, n): calls the function value f with 0 .. n-1 in turn, the caller's self below it (call.v, as compiled
; code calls a method held in a variable), and returns the sum of what the calls give.
code call_n args 2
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
  push.v argpos.#1
  set.v.v lt
  bf done
  push.v local.s
  push.v local.i
  call.i @@This@@ 0
  push.v argpos.#0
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
