local self = {x = 0}
local i = 0
while i < 10000000 do self.x = self.x + 1 i = i + 1 end
print(string.format("%d", self.x))
