#!/usr/bin/env python3
r"""Turns a case list into a game description and its expected output.

    make_case_game.py <name>.cases try_run.asm read_back.asm <name>.expected > ../<name>.txt

Each case becomes a script returning its last expression; try_run runs it inside a try block, prints
"<label> -> <text> (<kind>)" or "<label> -> error: <message>" and keeps the result in global arrays, a ds_map and an
instance variable; read_back compares every kept result with the text it gave after the last frame. The expected
output is taken from the " => " part of each case line (written from what the built-in must give, not copied from a
run); "\xNN" and "\n" escapes are decoded there.

Case file lines:
  ; text                    comment copied to the header
  game NAME / flags N       header values
  frame                     starts the next frame's batch
  case LABEL :: STMT ;; STMT ;; EXPR    a case: statements then the result expression
  script NAME(args) :: STMT ;; ... ;; EXPR   a helper script (argument0.. as arg0..)
  asm NAME FILE             a helper script written in assembler (FILE beside the case file, its code block
                            named NAME)
Expressions: callv(function, self, args...) calls a function value; numbers, "strings", undefined, name.var (local/global/self), arg0..argN, f(args),
[a, b] arrays, {k: v} structs, #scriptname (script index value), @this.
"""
import re, sys

src = open(sys.argv[1]).read().splitlines()
header_comments = []
game = "Game"
flags = None
frames = [[]]
cases = []
helpers = []

TOK = re.compile(r'\s*(?:(-?\d+\.\d*(?:e-?\d+)?|-?\d+(?:e-?\d+)?)|("(?:[^"\\]|\\.)*")|([A-Za-z_@#][A-Za-z_0-9@.]*)|(.))')


def tokenize(s):
    out = []
    pos = 0
    s = s.strip()
    while pos < len(s):
        m = TOK.match(s, pos)
        if not m:
            raise SystemExit("bad token in " + s[pos:])
        pos = m.end()
        if m.group(1) is not None:
            out.append(("num", m.group(1)))
        elif m.group(2) is not None:
            out.append(("str", m.group(2)))
        elif m.group(3) is not None:
            out.append(("name", m.group(3)))
        elif m.group(4) is not None and m.group(4).strip():
            out.append(("p", m.group(4)))
    return out


script_index = {}


class P:
    def __init__(self, toks):
        self.t = toks
        self.i = 0

    def peek(self):
        return self.t[self.i] if self.i < len(self.t) else (None, None)

    def take(self, val=None):
        tok = self.peek()
        if val is not None and tok[1] != val:
            raise SystemExit("expected %s got %s in %s" % (val, tok, self.t))
        self.i += 1
        return tok

    def expr(self):
        code = self.term()
        while self.peek()[1] in ("+", "-"):
            op = self.take()[1]
            code = code + self.term() + ["add.v.v" if op == "+" else "sub.v.v"]
        return code

    def full(self):
        code = self.expr()
        if self.i != len(self.t):
            raise SystemExit("left over: %s" % (self.t[self.i:],))
        return code

    def term(self):
        kind, v = self.take()
        if kind == "num":
            return ["push.d %s" % v, "conv.d.v"]
        if kind == "str":
            return ["push.s %s" % v, "conv.s.v"]
        if kind == "p" and v == "[":
            items = self.items("]")
            code = []
            for it in reversed(items):
                code += it
            return code + ["call.i @@NewQVLArray@@ %d" % len(items)]
        if kind == "p" and v == "{":
            pairs = []
            while self.peek()[1] != "}":
                k = self.take()[1]
                self.take(":")
                pairs.append((k, self.expr()))
                if self.peek()[1] == ",":
                    self.take()
            self.take("}")
            code = []
            for k, e in reversed(pairs):
                code += e
                code += ['push.s "%s"' % k, "conv.s.v"]
            return code + ["call.i @@NewObject@@ %d" % (2 * len(pairs))]
        if kind == "name":
            if v == "undefined":
                return ["push.v builtin.undefined"]
            if v == "@this":
                return ["call.i @@This@@ 0"]
            if v.startswith("#"):
                return ["push.i %d" % (100000 + script_index[v[1:]]), "conv.i.v"]
            if re.fullmatch(r"arg\d+", v):
                return ["push.v argpos.#%s" % v[3:]]
            if self.peek()[1] == "(":
                self.take("(")
                items = self.items(")")
                code = []
                for it in reversed(items):
                    code += it
                name = v
                if name == "callv":
                    fn, selfv, rest = items[0], items[1], items[2:]
                    code = []
                    for it in reversed(rest):
                        code += it
                    return code + selfv + fn + ["call.v %d" % len(rest)]
                if name in script_index:
                    name = "qvl_Script_" + name
                return code + ["call.i %s %d" % (name, len(items))]
            if "." in v:
                return ["push.v %s" % v]
            raise SystemExit("unknown name " + v)
        raise SystemExit("bad expression at %s %s" % (kind, v))

    def items(self, close):
        items = []
        while self.peek()[1] != close:
            items.append(self.expr())
            if self.peek()[1] == ",":
                self.take()
        self.take(close)
        return items


def stmt(s):
    s = s.strip()
    m = re.fullmatch(r"((?:local|global|self)\.[A-Za-z_0-9]+)\s*=\s*(.*)", s)
    if m:
        return P(tokenize(m.group(2))).full() + ["pop.v.v %s" % m.group(1)]
    return P(tokenize(s)).full() + ["popz.v"]


GUARD = ['push.s "cases_ready"', "conv.s.v", "call.i variable_global_exists 1", "conv.v.b", "bt ready", "exit.i", "ready:"]

def body(parts):
    code = list(GUARD)
    for s in parts[:-1]:
        code += stmt(s)
    code += P(tokenize(parts[-1])).full()
    code += ["ret.v"]
    return code


raw_cases = []
for line in src:
    if not line.strip():
        continue
    if line.startswith(";"):
        header_comments.append(line)
    elif line.startswith("game "):
        game = line.split(None, 1)[1]
    elif line.startswith("flags "):
        flags = line.split(None, 1)[1]
    elif line.strip() == "frame":
        frames.append([])
    elif line.startswith("asm "):
        _, name, fname = line.split()
        import os
        raw = open(os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), fname)).read()
        script_index[name] = None
        helpers.append((name, raw))
    elif line.startswith("script "):
        head, rest = line[7:].split("::", 1)
        name = head.split("(")[0].strip()
        script_index[name] = None
        helpers.append((name, rest.split(";;")))
    elif line.startswith("case "):
        label, rest = line[5:].split("::", 1)
        exp = None
        if " => " in rest:
            rest, exp = rest.rsplit(" => ", 1)
        raw_cases.append((label.strip(), rest.split(";;"), exp))
        frames[-1].append(len(raw_cases) - 1)
    else:
        raise SystemExit("bad line: " + line)

# script order: try_run, helpers, cases
script_index["try_run"] = 0
for k, (name, _) in enumerate(helpers):
    script_index[name] = 1 + k
first_case = 1 + len(helpers)

out = []
out += header_comments
out.append('game "%s"' % game)
out.append("runtime 2")
if flags:
    out.append("flags %s" % flags)
out.append("speed 60")
out.append("roomorder 0")
out.append("")
out.append(open(sys.argv[2]).read().rstrip())
out.append("script qvl_Script_try_run try_run")
out.append("")
for name, parts in helpers:
    if isinstance(parts, str):
        out.append(parts.rstrip())
    else:
        out.append("code %s args 4" % name)
        out += ["  " + c for c in body(parts)]
        out.append("end")
    out.append("script qvl_Script_%s %s" % (name, name))
    out.append("")
for k, (label, parts, _e) in enumerate(raw_cases):
    out.append("; %s" % label.strip('"'))
    out.append("code case%d" % k)
    out += ["  " + c for c in body(parts)]
    out.append("end")
    out.append("script qvl_Script_case%d case%d" % (k, k))
    out.append("")
# batches
for f, idxs in enumerate(frames):
    out.append("code batch%d locals 0" % f)
    out += ["  " + c for c in GUARD]
    for k in idxs:
        label = raw_cases[k][0]
        out.append("  push.s %s" % label)
        out.append("  conv.s.v")
        out.append("  push.i %d" % (100000 + first_case + k))
        out.append("  conv.i.v")
        out.append("  call.i qvl_Script_try_run 2")
        out.append("  popz.v")
    out.append("  exit.i")
    out.append("end")
    out.append("")
out.append("code ctl_step locals 0")
out.append("  call.i gc_collect 0")
out.append("  popz.v")
for f in range(len(frames)):
    out.append("  push.v self.frames")
    out.append("  push.i %d" % f)
    out.append("  conv.i.v")
    out.append("  set.v.v eq")
    out.append("  bf skip%d" % f)
    out.append("  call.i batch%d 0" % f)  # placeholder replaced below
    out.append("skip%d:" % f)
out.append("  push.v self.frames")
out.append("  push.i %d" % len(frames))
out.append("  conv.i.v")
out.append("  set.v.v lt")
out.append("  bt next_frame")
out.append("  call.i read_back 0")
out.append("  popz.v")
out.append("  call.i game_end 0")
out.append("  popz.v")
out.append("next_frame:")
out.append("  push.v self.frames")
out.append("  push.i 1")
out.append("  add.i.v")
out.append("  pop.v.v self.frames")
out.append("  exit.i")
out.append("end")
text = "\n".join(out) + "\n"
# batches and read_back are plain code blocks run as scripts: give them script slots
nscripts = first_case + len(raw_cases)
extra = []
for f in range(len(frames)):
    extra.append("script qvl_Script_batch%d batch%d" % (f, f))
extra.append("script qvl_Script_read_back read_back")
text = text.replace("call.i batch", "call.i qvl_Script_batch").replace("call.i read_back", "call.i qvl_Script_read_back")
text += "\n" + open(sys.argv[3]).read() + "\n" + "\n".join(extra) + "\n"
sys.stdout.write(text)
if len(sys.argv) > 4:
    ex = ["**********************************.", "Entering main loop.", "**********************************."]
    nres = 0
    last = None
    for f, idxs in enumerate(frames):
        for k in idxs:
            label, _p, e = raw_cases[k]
            e = e.rstrip("\n") if e else "?"
            unesc = lambda t: re.sub(r"\\x([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), t).encode("latin-1").decode("utf-8")
            e = unesc(e).replace("\\n", "\n")
            ex.append("%s -> %s" % (unesc(label.strip('"')), e))
            if not e.startswith("error: "):
                nres += 1
                last = e.rsplit(" (", 1)[0]
    ex.append("read back: %d results" % nres)
    ex.append("last result kept by the instance: %s" % last)
    ex.append("Not shutting down steam as it is not initialised")
    ex.append("Script_Free called")
    open(sys.argv[4], "w", encoding="utf-8").write("\n".join(ex) + "\n")
