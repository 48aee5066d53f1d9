#!/usr/bin/env python3
"""Extracts the registration lists of the built-in families into tests/data/builtin_names.txt.

    scripts/extract_builtin_names.py <document.md>... [-o tests/data/builtin_names.txt]

The documents are the markdown texts that hold the registration lists: tables whose rows name built-ins with their
registered argument counts, and prose lists of the form "`name` 2, `name` (any), ...". Each family below says which
section holds its list (by the section heading's title, without the heading's label) and how to read it; the output
holds, per family, the names in registration order with their registered counts ("-" when the lists give none).

The state of each family (built, or later with the reason) is kept from the existing output file when it is
rewritten, so the file can be regenerated without losing what has been marked by hand.
"""
import argparse
import os
import re
import sys

IDENT = r'[A-Za-z_@$][A-Za-z0-9_@$]*'

# ---- reading the documents ----------------------------------------------------------------------------------------


class Section:
    def __init__(self, title):
        self.title = title
        self.lines = []
        self.tables = []  # (header cells, rows of cells)


def read_sections(paths):
    sections = {}
    for path in paths:
        current = None
        with open(path, encoding='utf-8') as f:
            lines = f.read().split('\n')
        i = 0
        while i < len(lines):
            line = lines[i]
            if line.startswith('# '):
                title = re.sub(r'^# (?:\w+ [\d.]+: )?', '', line).strip()
                current = Section(title)
                sections.setdefault(title, current)
                if sections[title] is not current:  # a repeated heading: keep the first
                    current = Section(title)
            if current is None:
                i += 1
                continue
            if line.startswith('|') and i + 1 < len(lines) and re.match(r'^\|[-| :]+\|\s*$', lines[i + 1]):
                header = cells(line)
                rows = []
                j = i + 2
                while j < len(lines) and lines[j].startswith('|'):
                    rows.append(cells(lines[j]))
                    j += 1
                current.tables.append((header, rows))
                current.lines.extend(lines[i:j])
                i = j
                continue
            current.lines.append(line)
            i += 1
    return sections


def cells(line):
    return [c.strip() for c in line.strip().strip('|').split('|')]


def names_in_cell(cell):
    quoted = re.findall(r'[`"](' + IDENT + r')[`"]', cell)
    if quoted:
        return quoted
    parts = [p.strip() for p in cell.split(',')]
    if parts and all(re.fullmatch(IDENT, p) for p in parts):
        return parts
    return []


def parse_count(text):
    text = text.strip().replace('\u2212', '-')
    if re.fullmatch(r'-?\d+', text):
        return int(text)
    if text in ('any', '-1 any'):
        return -1
    m = re.match(r'^(-?\d+)\b', text)
    return int(m.group(1)) if m else None


NAME_HEADERS = {'script name', 'name', 'names', 'built-in', 'built-ins'}
COUNT_HEADERS = {'argc', 'args', 'count', 'registered count', 'registered args'}


def table_entries(table, count_column=None, name_column=None):
    header, rows = table
    lower = [h.lower() for h in header]
    if name_column is None:
        name_column = next(k for k, h in enumerate(lower) if h in NAME_HEADERS)
    if count_column is None:
        count_column = next((k for k, h in enumerate(lower) if h in COUNT_HEADERS), None)
    out = []
    for row in rows:
        if len(row) <= name_column:
            continue
        count = None
        if count_column is not None and count_column < len(row):
            count = parse_count(row[count_column])
        for name in names_in_cell(row[name_column]):
            out.append((name, count))
    return out


def prose_entries(text, need_count):
    """Names of a prose list in order, each optionally followed by its count: "`a` 2", "`a` (any)", "a 2". A range
    written as "`a` to `b`" only announces the names that follow, so it is passed over."""
    text = re.sub(r'`[^`]+` to `[^`]+`', '', text).replace('\u2212', '-')
    out = []
    count = r'(?:\s*\((any|-?\d+)\)|\s+(any|-?\d+)(?!\d)(?!\.\d))'
    pattern = r'`(' + IDENT + r')`' + count + ('' if need_count else '?')
    if need_count:
        # A bare name (no backticks) holds an underscore, so "Windows 8" or "ps4 (5)" is not taken for one.
        pattern += r'|(?<![`\w])([A-Za-z@$][A-Za-z0-9@$]*_[A-Za-z0-9_@$]*)' + count
    for m in re.finditer(pattern, text):
        name = m.group(1) or (m.group(4) if need_count else None)
        raw = m.group(2) or m.group(3) or (need_count and (m.group(5) or m.group(6))) or None
        out.append((name, parse_count(raw) if raw else None))
    return out


# ---- the families -------------------------------------------------------------------------------------------------
#
# Each family: id, registration phase, whether its lists give the registration order ('ordered') or only the names
# ('unordered'), and its sources in order. A source is
#   ('table', section title, index of the table in the section [, options])
#   ('prose', section title, text the paragraph starts with [, options])
#   ('list', [(name, count), ...]) for a list the documents write in a short form
# Tables are counted among those with a name column unless 'any_table' is set. Options: 'prefix' keeps only names
# starting with one of the given texts; 'skip_prefix' drops them; 'only' keeps the given names; 'counts' gives counts
# by position (a list in the documents); 'counts_named' and 'counts_prefix' give counts by name; 'count_column' and
# 'name_column' name the columns by index; 'expand' replaces the "ds_X_" of template rows; 'from' and 'until' cut a
# prose paragraph; 'need_count' keeps only prose names followed by a count; 'insert_after' places another list.
# A family whose names depend on two subsystems is split in two families by prefix.

ROOMS_MOTION = 'Room, game-flow, motion and motion-planning built-ins'
MISC_REGISTRAR = 'Event, extension, collector, game-speed and debug built-ins; file and misc registrars'
DEVICE_INPUT = ('Quib_Mouse', 'Quib_GetTilt', 'Quib_IsKeypadOpen', 'device_')
FONTS_OBJECTS = 'Font, object, path and room resource built-ins'
FONT_SETTINGS = ('font_set_cache_size', 'font_add_enable_aa', 'font_add_get_enable_aa')
TEXTURES_TIMELINES = 'Texture group and timeline resource built-ins'
TEXTURE_RESIDENCY = ('texture_is_ready', 'texture_prefetch', 'texture_flush')
LAYER_SEQUENCES = ('layer_sequence_', 'sequence_instance_exists')
LAYER_TILESET_TEXTURES = ('tileset_get_texture', 'tileset_get_uvs')
FAMILIES = [
    # "Game.."
    ('game.instances', 'Game', 'unordered', [('table', 'Instance built-ins', 0)]),
    ('game.collisions', 'Game', 'unordered', [('table', 'Collision, position and geometry built-ins', 0)]),
    ('game.rooms', 'Game', 'unordered', [('table', ROOMS_MOTION, 0,
                                          {'skip_prefix': ('mp_', 'motion_', 'move_', 'path_start', 'path_end')})]),
    ('game.motion', 'Game', 'unordered', [('table', ROOMS_MOTION, 0,
                                           {'prefix': ('motion_', 'move_', 'path_start', 'path_end')})]),
    ('game.motion_planning', 'Game', 'unordered', [('table', ROOMS_MOTION, 0, {'prefix': ('mp_',)})]),
    # "Math.."
    ('math', 'Math', 'ordered', [('prose', 'Type tests, conversions, methods, weak references and the maths registrar',
                                  'The maths registrar', {'from': 'in this order:', 'counts_prefix': {'is_': 1}})]),
    # "Graphic.."
    ('graphic.colours_primitives', 'Graphic', 'unordered',
     [('table', 'Drawing state, colour and primitive built-ins', i) for i in range(3)]),
    ('graphic.sprite_surface_text_drawing', 'Graphic', 'unordered',
     [('table', 'Sprite, surface and text drawing built-ins', i) for i in range(3)]),
    ('graphic.surfaces_textures', 'Graphic', 'unordered',
     [('table', 'Surface, texture and screen-capture built-ins', i) for i in range(3)]),
    ('graphic.skeletons', 'Graphic', 'unordered', [('table', 'Skeleton built-ins', i) for i in range(4)]),
    ('graphic.display_window', 'Graphic', 'unordered', [('table', 'Display and window built-ins', i) for i in range(3)]),
    # "File.."
    ('file', 'File', 'ordered', [('prose', MISC_REGISTRAR, '19. The file family',
                                  {'from': 'then registers:', 'need_count': True, 'until': '\n20. '})]),
    # "Resource.."
    ('resource.assets_tags_scripts', 'Resource', 'ordered', [('table', 'Resource built-ins: assets, tags and scripts', 0)]),
    ('resource.sprites', 'Resource', 'ordered', [('table', 'Sprite resource built-ins', 0)]),
    ('resource.sequences_curves', 'Resource', 'ordered', [('table', 'Sequence and animation-curve built-ins', 0)]),
    ('resource.font_settings', 'Resource', 'ordered', [('table', FONTS_OBJECTS, 0, {'only': FONT_SETTINGS})]),
    ('resource.fonts', 'Resource', 'ordered', [('table', FONTS_OBJECTS, 0, {'skip': FONT_SETTINGS})]),
    ('resource.objects', 'Resource', 'ordered', [('table', FONTS_OBJECTS, 1)]),
    ('resource.paths', 'Resource', 'ordered', [('table', FONTS_OBJECTS, 2)]),
    ('resource.rooms', 'Resource', 'ordered', [('table', FONTS_OBJECTS, 3)]),
    ('resource.texture_residency', 'Resource', 'ordered', [('table', TEXTURES_TIMELINES, 0, {'only': TEXTURE_RESIDENCY})]),
    ('resource.texture_groups', 'Resource', 'ordered', [('table', TEXTURES_TIMELINES, 0,
                                                         {'prefix': ('texture',), 'skip': TEXTURE_RESIDENCY})]),
    ('resource.timelines', 'Resource', 'ordered', [('table', TEXTURES_TIMELINES, 0, {'prefix': ('timeline_',)})]),
    # "Interaction.."
    ('interaction.keyboard_mouse', 'Interaction', 'unordered', [('table', 'Interaction built-ins', 0)]),
    ('interaction.dialogs', 'Interaction', 'unordered', [('table', 'Interaction built-ins', 1),
                                                         ('table', 'Interaction built-ins', 2)]),
    ('interaction.highscores', 'Interaction', 'unordered', [('table', 'Interaction built-ins', 3,
                                                             {'prefix': ('highscore_',)})]),
    ('interaction.highscore_drawing', 'Interaction', 'unordered', [('table', 'Interaction built-ins', 3,
                                                                    {'only': ('draw_highscore',)})]),
    ('interaction.splash', 'Interaction', 'unordered', [('table', 'Interaction built-ins', 4)]),
    ('interaction.gestures', 'Interaction', 'ordered', [('table', 'Gesture settings built-ins', 0, {'count_column': 1})]),
    # "3D.."
    ('3d.matrices_lights', '3D', 'unordered', [('table', 'Matrix, matrix-stack and light built-ins', 0)]),
    ('3d.gpu_state', '3D', 'unordered', [('table', 'GPU render-state built-ins', 0)]),
    # "Particle.."
    ('particles', 'Particle', 'unordered', [('table', 'Particle built-in functions', i) for i in range(4)]),
    # "Misc.."
    ('misc', 'Misc', 'ordered', [('prose', MISC_REGISTRAR, '20. The misc family',
                                  {'from': 'registers:', 'until': '\n\n', 'need_count': True,
                                   'insert_after': ('clipboard_get_text', 'dates'), 'skip_prefix': ('gif_',)})]),
    ('misc.gif', 'Misc', 'ordered', [('prose', MISC_REGISTRAR, '20. The misc family',
                                      {'from': 'registers:', 'until': '\n\n', 'need_count': True,
                                       'prefix': ('gif_',)})]),
    # "DS.."
    ('ds.core', 'DS', 'unordered', [('table', 'ds_stack, ds_queue and ds_priority built-ins', 4),
                                    ('table', 'Data-structure pools, ids and the map lock', -1,
                                     {'any_table': True, 'name_column': 0, 'only': ('ds_exists',),
                                      'counts_named': {'ds_exists': 2}})]),
    ('ds.stack', 'DS', 'unordered', [('table', 'ds_stack, ds_queue and ds_priority built-ins', 0, {'expand': 'ds_stack_'}),
                                     ('table', 'ds_stack, ds_queue and ds_priority built-ins', 1)]),
    ('ds.queue', 'DS', 'unordered', [('table', 'ds_stack, ds_queue and ds_priority built-ins', 0, {'expand': 'ds_queue_'}),
                                     ('table', 'ds_stack, ds_queue and ds_priority built-ins', 2)]),
    ('ds.list', 'DS', 'unordered', [('table', 'ds_list built-ins', 0)]),
    ('ds.map', 'DS', 'unordered', [('table', 'ds_map built-ins', 0), ('table', 'Secure map files', 0)]),
    ('ds.priority', 'DS', 'unordered', [('table', 'ds_stack, ds_queue and ds_priority built-ins', 0,
                                         {'expand': 'ds_priority_'}),
                                        ('table', 'ds_stack, ds_queue and ds_priority built-ins', 3)]),
    ('ds.grid', 'DS', 'unordered', [('table', 'ds_grid built-ins', 0)]),
    # "Sound.."
    ('audio', 'Sound', 'ordered', [('table', 'The audio built-in functions', 0)]),
    # "Physics.."
    ('physics', 'Physics', 'ordered', [('prose', 'Physics built-in functions', 'physics_world_create 1',
                                        {'need_count': True, 'skip_prefix': 'physics_particle_'})]),
    ('physics.particles', 'Physics', 'ordered', [('prose', 'Physics built-in functions', 'physics_world_create 1',
                                                  {'need_count': True, 'prefix': 'physics_particle_'})]),
    # "Gamepad.."
    ('gamepad', 'Gamepad', 'unordered', [('table', 'gamepad_* built-ins', 0)]),
    # "Buffers.."
    ('buffers', 'Buffers', 'unordered', [('table', 'Buffer table, buffer built-ins and asynchronous buffer groups', 0)]),
    # The vertex buffer list writes the names in short forms ("_ext 1", "colour/color 3"): written out here.
    ('vertex_buffers', 'Buffers', 'ordered', [('list', [
        ('vertex_create_buffer', 0), ('vertex_create_buffer_ext', 1), ('vertex_create_buffer_from_buffer', 2),
        ('vertex_create_buffer_from_buffer_ext', 4), ('vertex_delete_buffer', 1), ('vertex_begin', 2),
        ('vertex_end', 1), ('vertex_position', 3), ('vertex_position_3d', 4), ('vertex_colour', 3),
        ('vertex_color', 3), ('vertex_argb', 2), ('vertex_texcoord', 3), ('vertex_normal', 4), ('vertex_float1', 2),
        ('vertex_float2', 3), ('vertex_float3', 4), ('vertex_float4', 5), ('vertex_ubyte4', 5), ('vertex_submit', 3),
        ('vertex_freeze', 1), ('vertex_get_number', 1), ('vertex_get_buffer_size', 1)])]),
    # "Networking.."
    ('networking', 'Networking', 'ordered', [('table', 'Network built-ins and network async events', 0,
                                              {'counts': [1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 5, 5, 1, 1, 3, 2]})]),
    # "Shaders.."
    ('shaders', 'Shaders', 'unordered', [('table', 'Shader assets, the SHDR chunk and the shader built-ins', 0)]),
    ('vertex_formats', 'Shaders', 'unordered', [('table', 'Vertex formats', 0)]),
    ('steam', 'Shaders', 'ordered', [('table', 'Steam built-in functions', 0)]),
    ('push', 'Shaders', 'unordered', [('table', 'Service stub families and the push-notification queue', 0,
                                       {'prefix': ('push_',)})]),
    # "Quib.."
    ('services', 'Quib', 'ordered', [('table', 'Service built-in registration', 0,
                                      {'any_table': True, 'name_column': 1, 'prose_cells': True,
                                       'skip_prefix': DEVICE_INPUT + ('application_',)})]),
    ('services.device_input', 'Quib', 'ordered', [('table', 'Service built-in registration', 0,
                                                   {'any_table': True, 'name_column': 1, 'prose_cells': True,
                                                    'prefix': DEVICE_INPUT})]),
    ('services.application_surface', 'Quib', 'ordered', [('table', 'Service built-in registration', 0,
                                                          {'any_table': True, 'name_column': 1, 'prose_cells': True,
                                                           'prefix': ('application_',)})]),
    ('services.console_stubs', 'Quib', 'ordered', [('prose', 'Service built-in registration', '- ps4 (5)',
                                                    {'need_count': True, 'until': '**State and lifecycle**'})]),
    ('compiler_support', 'Quib', 'ordered', [('table', 'Compiler-support built-ins and runtime start-up', 0)]),
    ('win8_uwp', 'Quib', 'ordered', [('prose', 'Retired platform stubs', 'Onto the Windows 8 stub',
                                      {'need_count': True, 'until': '**Edge cases'})]),
    ('layers', 'Quib', 'ordered', [('prose', 'Registration of the layer built-ins', '1-38 (general layer family',
                                    {'need_count': True, 'until': '**Edge cases', 'skip_prefix': LAYER_SEQUENCES,
                                     'skip': LAYER_TILESET_TEXTURES})]),
    ('layers.tileset_textures', 'Quib', 'ordered', [('prose', 'Registration of the layer built-ins',
                                                     '1-38 (general layer family',
                                                     {'need_count': True, 'until': '**Edge cases',
                                                      'only': LAYER_TILESET_TEXTURES})]),
    ('layers.sequences', 'Quib', 'ordered', [('prose', 'Registration of the layer built-ins', '1-38 (general layer family',
                                              {'need_count': True, 'until': '**Edge cases',
                                               'prefix': LAYER_SEQUENCES})]),
    # Registered by the start-up initialisers, before the families above.
    ('cameras', 'Init', 'unordered', [('table', 'Camera and view built-ins', 0)]),
]

# Families whose names come from a list without counts take the counts of the same names in other lists.
# The date names stand in the misc list as one item.
DATES_SECTION = 'Date and time built-ins'

# ---- assembling ---------------------------------------------------------------------------------------------------


def paragraph(section, start, until=None):
    text = '\n'.join(section.lines)
    pos = text.find(start)
    if pos < 0:
        return ''
    rest = text[pos:]
    if until:
        end = rest.find(until)
        return rest[:end] if end >= 0 else rest
    end = rest.find('\n\n')
    return rest[:end] if end >= 0 else rest


def source_entries(sections, src, all_counts):
    if src[0] == 'list':
        return list(src[1])
    kind, title, where = src[0], src[1], src[2]
    opts = src[3] if len(src) > 3 else {}
    section = sections.get(title)
    if section is None:
        sys.exit('no section titled %r' % title)
    if kind == 'table':
        tables = section.tables
        if not opts.get('any_table'):
            tables = [t for t in tables if any(h.lower() in NAME_HEADERS for h in t[0])]
        if not -len(tables) <= where < len(tables):
            sys.exit("no table %d in %r" % (where, title))
        table = tables[where]
        if opts.get('prose_cells'):
            entries = []
            for row in table[1]:
                entries += prose_entries(row[opts['name_column']], True)
        else:
            entries = table_entries(table, opts.get('count_column'), opts.get('name_column'))
    else:
        text = paragraph(section, where, opts.get('until'))
        if 'from' in opts:
            text = text[text.find(opts['from']) + len(opts['from']):]
        entries = prose_entries(text, opts.get('need_count', False))
    if 'expand' in opts:
        entries = [(n.replace('ds_X_', opts['expand']), c) for n, c in entries if n.startswith('ds_X_')]
    if 'prefix' in opts:
        entries = [(n, c) for n, c in entries if n.startswith(opts['prefix'])]
    if 'skip_prefix' in opts:
        entries = [(n, c) for n, c in entries if not n.startswith(opts['skip_prefix'])]
    if 'skip' in opts:
        entries = [(n, c) for n, c in entries if n not in opts['skip']]
    if 'only' in opts:
        entries = [(n, c) for n, c in entries if n in opts['only']]
    if 'counts' in opts:
        entries = [(n, opts['counts'][i] if i < len(opts['counts']) else c) for i, (n, c) in enumerate(entries)]
    if 'counts_prefix' in opts:
        entries = [(n, next((v for k, v in opts['counts_prefix'].items() if n.startswith(k)), c) if c is None else c)
                   for n, c in entries]
    if 'counts_named' in opts:
        entries = [(n, opts['counts_named'].get(n, c)) for n, c in entries]
    if 'insert_after' in opts:
        after, what = opts['insert_after']
        if what == 'dates':
            dates = table_entries(sections[DATES_SECTION].tables[0])
            k = next(i for i, (n, _) in enumerate(entries) if n == after) + 1
            entries = entries[:k] + dates + entries[k:]
    return entries


def read_states(path):
    states = {}
    if not os.path.exists(path):
        return states
    with open(path, encoding='utf-8') as f:
        for line in f:
            parts = line.split(None, 4)
            if len(parts) >= 5 and parts[0] == 'family':
                states[parts[1]] = parts[4].rstrip('\n')
    return states


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('documents', nargs='+')
    ap.add_argument('-o', '--output', default='tests/data/builtin_names.txt')
    args = ap.parse_args()
    sections = read_sections(args.documents)

    # Counts named anywhere in a table, for lists that give names only.
    all_counts = {}
    for section in sections.values():
        for table in section.tables:
            try:
                for name, count in table_entries(table):
                    if count is not None:
                        all_counts.setdefault(name, count)
            except StopIteration:
                pass

    states = read_states(args.output)
    out = ['# The registration lists of the built-in families, extracted by scripts/extract_builtin_names.py.',
           '#',
           '# "family <id> <phase> <order> <state>" starts a family. <order> is "ordered" when the lists give the',
           '# registration order of its names, else "unordered". <state> is "built" (every name must be registered)',
           '# or "later: <reason>" (the subsystem behind it is not built yet: missing names are listed, not failed).',
           '# Each following line: <name> <registered argument count> ("-1" any, "-" not given), in registration',
           '# order. Regenerating the file keeps the states.',
           '']
    for fid, phase, ordered, sources in FAMILIES:
        entries = []
        for src in sources:
            entries += source_entries(sections, src, all_counts)
        seen = set()
        state = states.get(fid, 'later: not built yet')
        out.append('family %s %s %s %s' % (fid, phase, ordered, state))
        for name, count in entries:
            if name in seen:
                continue
            seen.add(name)
            if count is None:
                count = all_counts.get(name)
            out.append('%s %s' % (name, '-' if count is None else count))
        out.append('')
    os.makedirs(os.path.dirname(args.output) or '.', exist_ok=True)
    with open(args.output, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out))
    return 0


if __name__ == '__main__':
    sys.exit(main())
