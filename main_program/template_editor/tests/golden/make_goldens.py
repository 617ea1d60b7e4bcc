#!/usr/bin/env python3
"""Template JSON goldens, computed from the format's own rules.

This script shares no code with the C++ writer. It describes two templates
(a question structure as the server delivers it, and the pages with their
regions as the editor holds them) and writes the template text that the format
requires for them:

  template1.json         one page: a barcode and a 1 x 4 objective block
  template1_struct.json  its question-structure reply ("result" object)
  template2.json         two pages with every region type; see TEMPLATE2
  template2_struct.json  the question-structure reply ("result" object) of
                         template 2, which the tests load first

Run it to (re)write the files, or with --check to verify the files in this
folder hold exactly these bytes. The C++ writer is never used to make them.
"""

import json
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


# ---- single-precision arithmetic -----------------------------------------

def f32(v):
    """Rounds a Python float to the nearest IEEE single."""
    return struct.unpack('<f', struct.pack('<f', v))[0]


def round_half_up(v):
    return int(math.floor(v + 0.5))


def gap(extent, size, count):
    if count < 2:
        return 0.0
    return f32(f32(extent - size * count) / f32(count - 1))


def offset(k, size, g):
    step = f32(f32(size) + g)
    return round_half_up(f32(f32(k) * step))


# ---- question structure ----------------------------------------------------

def leaves_of(structs):
    """Leaf questions in tree order, with their row values."""
    out = []
    for s in structs:
        for q in s['questions']:
            if q.get('childrens'):
                for c in q['childrens']:
                    out.append(c)
            else:
                out.append(q)
    return out


def question_obj(row, code, sub_id):
    return {
        'mcsn': row.get('mcsn', 0),
        'virtualMcsn': row.get('virtualMcsn', 0),
        'sn': row.get('sn', 0),
        'subquestionid': sub_id,
        'question_code': code,
        'objective': row.get('objectiveStem', 0),
        'optionno': row.get('optionNo', 0),
        'isoption': row.get('isOption', 0),
        'optionCount': row.get('optionCount', 0),
    }


def questions_json(structs):
    sections = []
    for s in structs:
        section = question_obj({}, s['structName'], 0)
        qs = []
        for q in s['questions']:
            # A question row never holds a sub-question id.
            qo = question_obj(q, str(q['sn']), 0)
            subs = []
            for c in q.get('childrens', []):
                c2 = dict(c)
                c2['optionCount'] = q.get('optionCount', 0)  # the question's count
                subs.append(question_obj(c2, '%d.%d' % (c['sn'], c['subQuestionID']), c['subQuestionID']))
            qo['subquestions'] = subs
            qs.append(qo)
        section['questions'] = qs
        sections.append(section)
    return sections


# ---- regions ---------------------------------------------------------------

def option_names(region, leaves):
    t = region['type']
    if t == 4:
        return ['Q']
    if t == 5:
        return [str(i) for i in range(10)]
    if t == 7:
        return [chr(ord('A') + i) for i in range(26)]
    if t != 9:
        return []
    by_mcsn = {l['mcsn']: l for l in leaves}
    listed = region['question_mcsns']
    sns = sorted({by_mcsn[m]['sn'] if m in by_mcsn else 0 for m in listed})
    if len(sns) <= 1:
        # The reader on the scanning side takes the choices ordered by sn,
        # then sub-question id; the names follow that order.
        def key(m):
            l = by_mcsn.get(m, {})
            return (l.get('sn', 0), l.get('subQuestionID', 0))
        return [str(m) for m in sorted(listed, key=key)]
    names = []
    for sn in sns:
        nums = sorted(m for m in listed if (by_mcsn[m]['sn'] if m in by_mcsn else 0) == sn)
        names.append(','.join(str(n) for n in nums))
    return names


def groups_of(region, names):
    x, y, W, H = region['x'], region['y'], region['width'], region['height']
    rows, cols = region['rows'], region['cols']
    ow, oh = region['option_width'], region['option_height']
    hg, vg = gap(W, ow, cols), gap(H, oh, rows)

    def name(i):
        return names[i] if i < len(names) else ''

    groups = []
    if region['orientation'] == 1:
        for r in range(rows):
            gy = y + offset(r, oh, vg)
            opts = [{'x': x + offset(c, ow, hg), 'y': gy, 'width': ow, 'height': oh,
                     'option_name': name(c)} for c in range(cols)]
            groups.append({'x': x, 'y': gy, 'width': W, 'height': oh, 'options': opts})
    else:
        for c in range(cols):
            gx = x + offset(c, ow, hg)
            opts = [{'x': gx, 'y': y + offset(r, oh, vg), 'width': ow, 'height': oh,
                     'option_name': name(r)} for r in range(rows)]
            groups.append({'x': gx, 'y': y, 'width': ow, 'height': H, 'options': opts})
    return groups


def region_json(region, leaves):
    t = region['type']
    o = {k: region[k] for k in ('objectId', 'type', 'x', 'y', 'width', 'height')}
    if t in (5, 6):
        o['studentIDType'] = region['studentIDType']
    if t in (4, 5, 7, 9):
        for k in ('rows', 'cols', 'option_width', 'option_height', 'orientation'):
            o[k] = region[k]
        o['question_type'] = region.get('question_type', 0)
        o['isoption'] = region.get('isoption', 0)
        o['groups'] = groups_of(region, option_names(region, leaves))
    if t in (7, 8, 9):
        o['question_mcsns'] = list(region['question_mcsns'])
        o['questionsText'] = region['questionsText']
    if t == 8:
        o['answerAreaNum'] = region['answerAreaNum']
        # Kept by the format so the subjective dialog's choices survive.
        o['isoption'] = region.get('isoption', 0)
        o['question_type'] = region.get('question_type', 0)
    return o


# ---- relations -------------------------------------------------------------

def relations(structs, pages):
    leaves = {l['mcsn']: l for l in leaves_of(structs)}
    objective = {}
    areas = {}
    for page in pages:
        for r in page['elements']:
            if r['type'] == 7:
                for i, m in enumerate(r['question_mcsns']):
                    rid = (r['objectId'] + 100000000 * (i + 1)) % (1 << 32)
                    if rid >= 1 << 31:
                        rid -= 1 << 32
                    objective[rid] = {'omr_group_id': rid, 'mcsn': m, 'surface': page['surfaceNum']}
            elif r['type'] == 8:
                areas[r['objectId']] = (page['surfaceNum'], list(r['question_mcsns']))

    # Connected components over "same virtual question" and "same area",
    # numbered by their smallest subjective leaf, members in the order reached.
    group_of = {}
    groups = []
    for m in sorted(leaves):
        if leaves[m].get('objectiveStem', 0) != 1 or m in group_of:
            continue
        no = len(groups) + 1
        members = [m]
        group_of[m] = no
        i = 0
        while i < len(members):
            q = members[i]
            linked = [n for n in sorted(leaves) if leaves[n]['virtualMcsn'] == leaves[q]['virtualMcsn']]
            for aid in sorted(areas):
                if q in areas[aid][1]:
                    linked += areas[aid][1]
            for n in linked:
                if n not in group_of:
                    group_of[n] = no
                    members.append(n)
            i += 1
        groups.append(members)

    subjective = []
    for no, members in enumerate(groups, 1):
        group_areas = [aid for aid in sorted(areas) if group_of.get(areas[aid][1][0]) == no]
        surfaces = []
        for aid in group_areas:
            if areas[aid][0] not in surfaces:
                surfaces.append(areas[aid][0])
        virtuals = []
        for v in sorted({leaves[m]['virtualMcsn'] for m in leaves}):
            first = min(m for m in leaves if leaves[m]['virtualMcsn'] == v)
            if leaves[first].get('objectiveStem', 0) == 1 and group_of.get(first) == no:
                virtuals.append(v)
        subjective.append({'subjective_group_no': no, 'mcsns': members,
                           'virtualMcsns': virtuals, 'surfaces': surfaces})
    return [objective[k] for k in sorted(objective)], subjective


# ---- the document ----------------------------------------------------------

def template_json(struct_reply, last_id, pages, complete):
    structs = struct_reply['structs']
    leaves = leaves_of(structs)
    student = 2
    for page in pages:
        found = [r for r in page['elements'] if r['type'] in (5, 6)]
        if found:
            student = found[0]['studentIDType']
            break
    root = {
        'version': '1.0',
        'schema_type': 'thirdcardschema',
        'surfaces': [{
            'surfaceId': p['surfaceId'], 'surfaceNum': p['surfaceNum'],
            'width': p['width'], 'height': p['height'],
            'org_img_objname': p['org'], 'rotated_img_objname': p['rotated'],
            'rotated0_img_objname': p['rotated0'],
            'elements': [region_json(r, leaves) for r in p['elements']],
        } for p in pages],
        'studentIDType': student,
        'questions': questions_json(structs),
        'schema_lastobjid': last_id,
        'struct_md5': struct_reply['struct_md5'],
    }
    if complete:
        objective, subjective = relations(structs, pages)
        root['objectiveSurfaceRelations'] = objective
        root['subjectiveSurfaceRelations'] = subjective
    # Keys are ASCII, so code-point order is UTF-16 order.
    return json.dumps(root, ensure_ascii=False, separators=(',', ':'), sort_keys=True)


# ---- template 1: the reading notes' example ---------------------------------

STRUCT1 = {
    'struct_md5': 'abc',
    'structs': [{'structName': '客观题', 'questions': [
        {'mcsn': 1, 'virtualMcsn': 1, 'sn': 1, 'objectiveStem': 0, 'optionCount': 4}]}],
}
PAGES1 = [{
    'surfaceId': 'S', 'surfaceNum': 1, 'width': 1653, 'height': 2338,
    'org': 'N0', 'rotated': 'N1', 'rotated0': 'N2',
    'elements': [
        {'objectId': 10001, 'type': 6, 'x': 50, 'y': 50, 'width': 300, 'height': 80, 'studentIDType': 2},
        {'objectId': 10002, 'type': 7, 'x': 100, 'y': 200, 'width': 190, 'height': 20,
         'rows': 1, 'cols': 4, 'option_width': 30, 'option_height': 20, 'orientation': 1,
         'question_mcsns': [1], 'questionsText': '1题'},
    ],
}]


# ---- template 2: every region type on two pages ------------------------------

def q(mcsn, sn, objective, virtual=None, option_count=0, **extra):
    d = {'mcsn': mcsn, 'virtualMcsn': mcsn if virtual is None else virtual, 'sn': sn,
         'objectiveStem': objective, 'optionCount': option_count}
    d.update(extra)
    return d


def sub(mcsn, sn, sub_id, objective, virtual, **extra):
    d = {'mcsn': mcsn, 'virtualMcsn': virtual, 'sn': sn, 'subQuestionID': sub_id,
         'objectiveStem': objective}
    d.update(extra)
    return d


STRUCT2 = {
    'struct_md5': '5d41402abc4b2a76b9719d911017c592',
    'structs': [
        {'structName': '一、选择题 +&=#%',
         'questions': [q(100 + sn, sn, 0, option_count=4) for sn in range(1, 36)]},
        {'structName': '二、解答题（含“引号”）',
         'questions': [
             q(136, 36, 1),
             # 37.1 and 37.2 share the virtual question 138 but lie on two pages.
             dict(q(137, 37, 1), childrens=[sub(138, 37, 1, 1, 138), sub(139, 37, 2, 1, 138)]),
             # 38 and 39 have their own virtual questions and share one area.
             q(140, 38, 1),
             q(141, 39, 1),
         ]},
        {'structName': '三、选做题',
         'questions': [
             dict(q(40, 40, 1, isOption=1, optionNo=1),
                  childrens=[sub(21, 40, 1, 1, 21, isOption=1, optionNo=1),
                             sub(22, 40, 2, 1, 21, isOption=1, optionNo=1)]),
             dict(q(41, 41, 1, isOption=1, optionNo=1),
                  childrens=[sub(23, 41, 1, 1, 23, isOption=1, optionNo=1),
                             sub(24, 41, 2, 1, 23, isOption=1, optionNo=1)]),
         ]},
    ],
}


def names(surface_id):
    base = 'schema/1001/2002/schema%s_20261213093000_' % surface_id
    return {'org': base + '00000000000000000000000000000001_org.png',
            'rotated': base + '00000000000000000000000000000002_rotated.png',
            'rotated0': base + '00000000000000000000000000000003_rotated0.png'}


def rect(x, y, w, h):
    return {'x': x, 'y': y, 'width': w, 'height': h}


def region(object_id, type_, r, **extra):
    d = {'objectId': object_id, 'type': type_}
    d.update(r)
    d.update(extra)
    return d


def matrix(rows, cols, ow, oh, orientation, **extra):
    d = {'rows': rows, 'cols': cols, 'option_width': ow, 'option_height': oh,
         'orientation': orientation}
    d.update(extra)
    return d


S1 = '20261213093000_0123456789abcdef0123456789abcdef'
S2 = '20261213093001_fedcba9876543210fedcba9876543210'
PAGES2 = [
    dict({'surfaceId': S1, 'surfaceNum': 1, 'width': 1653, 'height': 2338}, **names(S1), elements=[
        region(999981, 1, rect(60, 60, 40, 40)),
        region(12, 2, rect(80, 120, 1500, 30)),   # made elsewhere, read as it was
        region(13, 3, rect(200, 60, 400, 90)),
        # A 10 x 8 exam-number grid read column by column.
        region(999982, 5, rect(1100, 150, 400, 500), studentIDType=1, **matrix(10, 8, 30, 20, 0)),
        region(999983, 4, rect(1100, 700, 30, 20), **matrix(1, 1, 30, 20, 1)),
        # A freshly detected 30-row block, not yet oriented: 30 names wanted,
        # 26 letters; 30 questions listed, so positions 22 to 30 wrap.
        region(999984, 7, rect(150, 800, 130, 900), **matrix(30, 2, 40, 24, 0),
               question_mcsns=list(range(101, 131)), questionsText='1-30'),
        region(999985, 8, rect(400, 800, 1100, 300), question_mcsns=[136],
               questionsText='36', answerAreaNum=1),
        region(999986, 8, rect(400, 1150, 1100, 400), question_mcsns=[138],
               questionsText='37.1', answerAreaNum=1),
        # Moved on the page: its cells held 100.6, 300.4, 40.5 and 1700.49.
        region(999987, 10, rect(101, 300, 41, 1700)),
        region(999988, 11, rect(500, 2250, 600, 50)),
    ]),
    dict({'surfaceId': S2, 'surfaceNum': 2, 'width': 1653, 'height': 2338}, **names(S2), elements=[
        region(999989, 1, rect(60, 60, 40, 40)),
        region(999990, 6, rect(1100, 100, 400, 120), studentIDType=2),
        region(999991, 7, rect(150, 300, 190, 180), **matrix(5, 4, 30, 20, 1),
               question_mcsns=[131, 132, 133, 134, 135], questionsText='31-35'),
        region(999992, 8, rect(400, 300, 1100, 400), question_mcsns=[139],
               questionsText='37.2', answerAreaNum=2),
        region(999993, 8, rect(400, 750, 1100, 500), question_mcsns=[141, 140],
               questionsText='38、39', answerAreaNum=1),
        region(999994, 8, rect(400, 1300, 1100, 600), question_mcsns=[21, 22, 23, 24],
               questionsText='选做 40/41', answerAreaNum=1, isoption=1, question_type=2),
        region(999995, 9, rect(150, 1300, 100, 20), **matrix(1, 2, 30, 20, 1),
               question_mcsns=[21, 22, 23, 24], questionsText='40、41 +&=#%', isoption=1),
        region(1000000, 11, rect(500, 2250, 600, 50)),
    ]),
]


def outputs():
    return {
        'template1.json': template_json(STRUCT1, 10002, PAGES1, True),
        'template1_struct.json': json.dumps(STRUCT1, ensure_ascii=False, separators=(',', ':'), sort_keys=True),
        'template2.json': template_json(STRUCT2, 1000000, PAGES2, True),
        'template2_struct.json': json.dumps(STRUCT2, ensure_ascii=False, separators=(',', ':'), sort_keys=True),
    }


def main():
    check = '--check' in sys.argv[1:]
    bad = 0
    for name, text in outputs().items():
        path = os.path.join(HERE, name)
        data = text.encode('utf-8')
        if check:
            with open(path, 'rb') as f:
                if f.read() != data:
                    print('%s differs from what the rules give' % name)
                    bad += 1
        else:
            with open(path, 'wb') as f:
                f.write(data)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
