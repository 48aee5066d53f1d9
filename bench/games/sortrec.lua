-- sortrec.lua COUNT: the sort of sortrec.txt: COUNT tables {key = (i * 7919) % 10007, id = i} sorted by key with a Lua
-- comparator, as many rounds as make 200,000 elements sorted in all; prints the keys of the first, middle, last.
local n = tonumber(arg[1])
local v = {}
local function cmp(a, b) return a.key - b.key < 0 end
local r = 0
while r < 200000 do
  for i = 0, n - 1 do v[i + 1] = {key = (i * 7919) % 10007, id = i} end
  table.sort(v, cmp)
  r = r + n
end
print(string.format("%d %d %d", v[1].key, v[math.floor(n / 2) + 1].key, v[n].key))
