local self = {hp = 0}
local i = 0
while i < 10000000 do self.hp = self.hp + 1 i = i + 1 end
print(string.format("%d", self.hp))
