-- dslist.lua: the lists of dslist.txt as Lua tables: four times 500,000 numbers appended (table.insert), read back
-- twice.
local s = 0
for k = 1, 4 do
  local l = {}
  for i = 0, 499999 do table.insert(l, i) end
  for r = 1, 2 do
    for i = 0, 499999 do s = s + l[i + 1] end
  end
end
print(string.format("%d", s))
