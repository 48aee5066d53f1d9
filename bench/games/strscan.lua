-- strscan.lua COUNT [u]: the scan of strscan.txt: a text of 10 x COUNT characters scanned by character, 2,000,000
-- characters in all. With "u" the characters take one to four bytes and the position moves one character a step
-- (utf8.offset; where there is no utf8 library, as in LuaJIT, the same steps in Lua).
local count, wide = tonumber(arg[1]), arg[2] == "u"
local s = string.rep(wide and "ab\u{20AC}d\u{E9}\u{1D11E}ghij" or "abcdefghij", count)
local hit = wide and "\u{E9}" or "e"
local byte = string.byte
local len, offset, codepoint
if utf8 then
  len, codepoint = utf8.len, utf8.codepoint
  offset = function(s, p) return utf8.offset(s, 2, p) end
else
  local function width(b) return b < 0x80 and 1 or b >= 0xF0 and 4 or b >= 0xE0 and 3 or 2 end
  offset = function(s, p) return p + width(byte(s, p)) end
  len = function(s)
    local n, p = 0, 1
    while p <= #s do p = p + width(byte(s, p)) n = n + 1 end
    return n
  end
  codepoint = function(s, p)
    local b = byte(s, p)
    if b < 0x80 then return b end
    local w = width(b)
    local c = b % (w == 2 and 0x20 or w == 3 and 0x10 or 0x08)
    for k = 1, w - 1 do c = c * 64 + byte(s, p + k) % 64 end
    return c
  end
end
local hits, sum, t = 0, 0, 0
while t < 2000000 do
  if wide then
    local n = len(s)
    local p = 1
    for i = 1, n do
      local q = offset(s, p)
      if string.sub(s, p, q - 1) == hit then hits = hits + 1 end
      sum = sum + codepoint(s, p)
      p = q
    end
    t = t + n
  else
    local n = #s
    for i = 1, n do
      if string.sub(s, i, i) == hit then hits = hits + 1 end
      sum = sum + byte(s, i)
    end
    t = t + n
  end
end
print(string.format("%d %d", hits, sum))
