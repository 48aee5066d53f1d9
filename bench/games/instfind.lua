-- instfind.lua: 70 instances of an object and 30 of its child, each with n = 1, on the lists of their objects (the
-- parent's list holds its own and its child's); 100,000 times a loop over i from 0 to instance_number(item) - 1
-- reads instance_find(item, i).n into a global sum, the count asked again on every test of the loop.
local item = {all = {}}
local sub = {all = {}, parent = item}
local function create(obj)
  local inst = {object = obj, n = 1}
  local o = obj
  while o do o.all[#o.all + 1] = inst o = o.parent end
  return inst
end
for _ = 1, 70 do create(item) end
for _ = 1, 30 do create(sub) end
local function instance_number(obj) return #obj.all end
local function instance_find(obj, n) return obj.all[n + 1] end
s = 0
for r = 1, 100000 do
  local i = 0
  while i < instance_number(item) do
    s = s + instance_find(item, i).n
    i = i + 1
  end
end
print(string.format("%d", s))
