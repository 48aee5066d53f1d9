; values(n): an array of the n numbers (i * 7919) mod 10007, i = 0 .. n-1 (all different), for sorts of many values.
code values args 1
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
loop:
  push.v local.i
  push.v argpos.#0
  set.v.v lt
  bf done
  push.v local.i
  push.i 7919
  conv.i.v
  mul.v.v
  push.i 10007
  conv.i.v
  mod.v.v
  push.v local.i
  conv.v.i
  pop.v.v local.a[]
  push.v local.i
  push.i 1
  add.i.v
  pop.v.v local.i
  b loop
done:
  push.v local.a
  ret.v
end
