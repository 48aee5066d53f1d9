local s, t = 0, 0
local i = 0
while i < 5000000 do
  s = ((s ~ (i << 3)) & 1048575) | ((i >> 4) & 15)
  t = t + s
  i = i + 1
end
print(string.format("%d", t))
