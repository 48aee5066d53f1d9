local o = {x = 0, y = 1}
local i = 0
while i < 10000000 do o.x = o.x + o.y i = i + 1 end
print(string.format("%d", o.x))
