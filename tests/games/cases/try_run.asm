; try_run(script index, label): runs the script inside a try block and prints its result or the error's message.
; Nothing else is on the stack while the script runs (a caught exception drops the items above the try's mark).
code try_run args 2
  ; in instance-reference mode every script also runs once when the game starts, before the cases are ready
  push.s "cases_ready"
  conv.s.v
  call.i variable_global_exists 1
  conv.v.b
  bt ready
  exit.i
ready:
  push.i -1
  conv.i.v
  push.i 360                   ; the byte offset of catch: below
  conv.i.v
  call.i @@try_hook@@ 2
  popz.v
  push.v argpos.#0
  call.i #499999 1
  pop.v.v local.r
  call.i @@try_unhook@@ 0
  popz.v
  ; print "<label> -> <text> (<kind>)" and keep the result in four holders: the global arrays, a ds_map, an
  ; instance variable
  push.v argpos.#1
  push.s " -> "
  conv.s.v
  add.v.v
  push.v local.r
  call.i string 1
  add.v.v
  push.s " ("
  conv.s.v
  add.v.v
  push.v local.r
  call.i typeof 1
  add.v.v
  push.s ")"
  conv.s.v
  add.v.v
  call.i show_debug_message 1
  popz.v
  push.v local.r
  push.v global.kept
  call.i array_push 2
  popz.v
  push.v local.r
  call.i string 1
  push.v global.texts
  call.i array_push 2
  popz.v
  push.v argpos.#1
  push.v global.labels
  call.i array_push 2
  popz.v
  push.v local.r
  push.v argpos.#1
  push.v global.results
  call.i ds_map_set 3
  popz.v
  push.v local.r
  pop.v.v self.last
  exit.i
catch:
  pop.v.v local.e
  call.i @@try_unhook@@ 0
  popz.v
  call.i @@finish_catch@@ 0
  popz.v
  push.v argpos.#1
  push.s " -> error: "
  conv.s.v
  add.v.v
  push.v local.e
  push.v value.message
  add.v.v
  call.i show_debug_message 1
  popz.v
  exit.i
end
