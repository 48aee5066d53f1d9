-- a function bound to its self (a closure over the table), called through a local as the game calls its method value
local o = {k = 1}
local function bind(self) return function(a) return self.k + a end end
local m = bind(o)
local s = 0
local i = 0
while i < 3000000 do s = s + m(i) i = i + 1 end
print(string.format("%d", s))
