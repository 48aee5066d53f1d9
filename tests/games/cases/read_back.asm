; read_back: after the last batch (and a collection every frame since the results were made) every kept result
; still reads as the text it gave when it was made, from the global array and from the ds_map.
code read_back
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
  push.v global.kept
  call.i array_length 1
  set.v.v lt
  bf done
  push.v local.i
  push.v global.kept
  call.i array_get 2
  call.i string 1
  push.v local.i
  push.v global.texts
  call.i array_get 2
  set.v.v ne
  bf map_check
  push.s "changed in the array: "
  conv.s.v
  push.v local.i
  push.v global.labels
  call.i array_get 2
  add.v.v
  call.i show_debug_message 1
  popz.v
map_check:
  push.v local.i
  push.v global.labels
  call.i array_get 2
  push.v global.results
  call.i ds_map_find_value 2
  call.i string 1
  push.v local.i
  push.v global.texts
  call.i array_get 2
  set.v.v ne
  bf next
  push.s "changed in the map: "
  conv.s.v
  push.v local.i
  push.v global.labels
  call.i array_get 2
  add.v.v
  call.i show_debug_message 1
  popz.v
next:
  push.v local.i
  push.i 1
  add.i.v
  pop.v.v local.i
  b loop
done:
  push.s "read back: "
  conv.s.v
  push.v global.kept
  call.i array_length 1
  call.i string 1
  add.v.v
  push.s " results"
  conv.s.v
  add.v.v
  call.i show_debug_message 1
  popz.v
  push.s "last result kept by the instance: "
  conv.s.v
  push.v self.last
  call.i string 1
  add.v.v
  call.i show_debug_message 1
  popz.v
  exit.i
end

code ctl_create locals 0
  push.i 1
  conv.i.v
  pop.v.v global.cases_ready
  call.i @@NewQVLArray@@ 0
  pop.v.v global.kept
  call.i @@NewQVLArray@@ 0
  pop.v.v global.texts
  call.i @@NewQVLArray@@ 0
  pop.v.v global.labels
  call.i ds_map_create 0
  pop.v.v global.results
  push.i 0
  conv.i.v
  pop.v.v self.frames
  push.i 0
  conv.i.v
  pop.v.v self.last
  exit.i
end

object ctl
  event create ctl_create
  event step 0 ctl_step
end
room rm0
  instance ctl 0 0
end
