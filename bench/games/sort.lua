-- sort.lua: the sort of sort.txt: 2,000 numbers v[i] = (i * 7919) % 10007 sorted 200 times with a Lua comparator.
local v = {}
local function cmp(a, b) return a - b < 0 end
for r = 1, 200 do
  for i = 0, 1999 do v[i + 1] = (i * 7919) % 10007 end
  table.sort(v, cmp)
end
print(string.format("%d %d %d", v[1], v[1001], v[2000]))
