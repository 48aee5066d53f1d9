local insts = {}
for i = 1, 1000 do insts[i] = {n = 0} end
c = 0
for r = 1, 1000 do
  for _, inst in ipairs(insts) do inst.n = inst.n + 1 c = c + 1 end
end
print(string.format("%d", c))
