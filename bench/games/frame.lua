-- frame.lua COUNT: COUNT tables with a step method, called on each for 1,000 frames.
local count = tonumber(arg[1])
local Counter = {}
Counter.__index = Counter
function Counter:step() self.n = self.n + 1 end
local insts = {}
for i = 1, count do insts[i] = setmetatable({n = 0}, Counter) end
local frames = 0
while frames < 1000 do
  for i = 1, #insts do insts[i]:step() end
  frames = frames + 1
end
print(frames)
