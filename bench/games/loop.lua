local function loop(n)
  local s, i = 0, 0
  while i < n do s = s + i * 3 i = i + 1 end
  return s
end
print(string.format("%d", loop(10000000)))
