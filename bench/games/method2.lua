-- method2.lua: the calls of method2.txt: a function of two arguments bound to its self (a closure over the table
-- {speed = 2, gain = 5}), called through a local as the game calls its method value.
local o = {speed = 2, gain = 5}
local function bind(self) return function(a, b) return self.speed * a + self.gain - b end end
local m = bind(o)
local s = 0
local i = 0
while i < 2000000 do s = s + m(i, 3) i = i + 1 end
print(string.format("%d", s))
