; fill_list(l, n): adds the numbers 0 .. n-1 to the list l, one ds_list_add each (none for n = 0), then returns the
; sum of its items, read back one ds_list_find_value each (every item a number).
code fill_list args 2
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
add:
  push.v local.i
  push.v argpos.#1
  set.v.v lt
  bf added
  push.v local.i
  push.v argpos.#0
  call.i ds_list_add 2
  popz.v
  push.v local.i
  push.i 1
  add.i.v
  pop.v.v local.i
  b add
added:
  push.i 0
  conv.i.v
  pop.v.v local.i
  push.i 0
  conv.i.v
  pop.v.v local.s
read:
  push.v local.i
  push.v argpos.#0
  call.i ds_list_size 1
  set.v.v lt
  bf done
  push.v local.s
  push.v local.i
  push.v argpos.#0
  call.i ds_list_find_value 2
  add.v.v
  pop.v.v local.s
  push.v local.i
  push.i 1
  add.i.v
  pop.v.v local.i
  b read
done:
  push.v local.s
  ret.v
end
