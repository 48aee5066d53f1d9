local a = {}
for i = 0, 999 do
  local r = {}
  a[i] = r
  for j = 0, 999 do a[i][j] = i + j end
end
local s = 0
for p = 1, 3 do
  for i = 0, 999 do
    for j = 0, 999 do s = s + a[i][j] end
  end
end
print(string.format("%d", s))
