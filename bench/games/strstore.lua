-- strstore.lua: strstore.txt in Lua: a string stored into a table field and read back into a local.
local self = {}
local t
local i = 0
while i < 5000000 do
  self.s = "abc"
  t = self.s
  i = i + 1
end
print(self.s)
