local n = tonumber(arg[1])
local a = {}
for i = 0, n - 1 do a[i] = {x = i, y = 1} end
local p = 0
while p < 5000000 do
  local i = 0
  while i < n do a[i].x = a[i].x + a[i].y i = i + 1 end
  p = p + n
end
local s = 0
for i = 0, n - 1 do s = s + a[i].x end
print(string.format("%d", s))
