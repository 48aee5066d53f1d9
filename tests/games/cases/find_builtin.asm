; find_builtin(name): the index of the built-in registered under the name (script_get_name of each index from 0 up),
; or -1. The cases call built-ins through function values made from the index, as compiled code does.
code find_builtin args 1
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
  push.i 10000
  conv.i.v
  set.v.v lt
  bf none
  push.v local.i
  call.i script_get_name 1
  push.v argpos.#0
  set.v.v eq
  bf next
  push.v local.i
  ret.v
next:
  push.v local.i
  push.i 1
  add.i.v
  pop.v.v local.i
  b loop
none:
  push.i -1
  conv.i.v
  ret.v
end
