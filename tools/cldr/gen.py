#!/usr/bin/env python3
"""Generates ruvo/i18n/cldr_data.cpp from the CLDR files that Debian's
unicode-cldr-core package installs (/usr/share/unicode/cldr).

Usage: gen.py [--cldr DIR] [--out FILE]   (without --out: standard output)

The output holds the packed locale table (number symbols and patterns),
its entry starts, the week and hour tables, the CLDR parent locales and the
cardinal and ordinal plural rules compiled to C++ functions."""

import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET
import zlib

# The locales of the number-data table (the root is index 0 and not listed).
# Tags that the installed CLDR has no file for are left out.
TABLE_LOCALES = """
af af-NA ak am ar ar-AE ar-BH ar-DJ ar-DZ ar-EG ar-EH ar-ER ar-IL ar-IQ ar-JO
ar-KM ar-KW ar-LB ar-LY ar-MA ar-MR ar-OM ar-PS ar-QA ar-SA ar-SD ar-SO ar-SS
ar-SY ar-TD ar-TN ar-YE as az az-Latn ba be be-tarask bg bn bn-IN bs bs-Latn ca
ca-AD ca-ES-valencia ca-FR ca-IT chr cs cv cy da da-GL de de-AT de-BE de-CH
de-IT de-LI de-LU dsb el el-CY el-polyton en en-001 en-150 en-AE en-AG en-AI
en-AS en-AT en-AU en-BB en-BE en-BI en-BM en-BS en-BW en-BZ en-CA en-CC en-CH
en-CK en-CM en-CX en-CY en-CZ en-DE en-DG en-DK en-DM en-EE en-ER en-ES en-FI
en-FJ en-FK en-FM en-FR en-GB en-GD en-GE en-GG en-GH en-GI en-GM en-GS en-GU
en-GY en-HK en-HU en-ID en-IE en-IL en-IM en-IN en-IO en-IT en-JE en-JM en-JP
en-KE en-KI en-KN en-KY en-LC en-LR en-LS en-LT en-LV en-MG en-MH en-MO en-MP
en-MS en-MT en-MU en-MV en-MW en-MY en-NA en-NF en-NG en-NL en-NO en-NR en-NU
en-NZ en-PG en-PH en-PK en-PL en-PN en-PR en-PT en-PW en-RO en-RW en-SB en-SC
en-SD en-SE en-SG en-SH en-SI en-SK en-SL en-SS en-SX en-SZ en-TC en-TK en-TO
en-TT en-TV en-TZ en-UA en-UG en-UM en-VC en-VG en-VI en-VU en-WS en-ZA en-ZM
en-ZW es es-419 es-AR es-BO es-BR es-BZ es-CL es-CO es-CR es-CU es-DO es-EA
es-EC es-GQ es-GT es-HN es-IC es-MX es-NI es-PA es-PE es-PH es-PR es-PY es-SV
es-US es-UY es-VE et eu fa fa-AF fi fil fr fr-BE fr-BF fr-BI fr-BJ fr-BL fr-CA
fr-CD fr-CF fr-CG fr-CH fr-CI fr-CM fr-DJ fr-DZ fr-GA fr-GF fr-GN fr-GP fr-GQ
fr-HT fr-KM fr-LU fr-MA fr-MC fr-MF fr-MG fr-ML fr-MQ fr-MR fr-MU fr-NC fr-NE
fr-PF fr-PM fr-RE fr-RW fr-SC fr-SN fr-SY fr-TD fr-TG fr-TN fr-VU fr-WF fr-YT
ga ga-GB gd gl gu ha ha-GH ha-NE he hi hi-Latn hr hr-BA hsb ht hu hy id ig is it
it-CH it-SM it-VA ja jv ka kk kk-Arab kk-Cyrl kk-KZ km kn ko ko-CN ko-KP kok
kok-Deva ky lo lt lv mk ml mn mr ms ms-BN ms-ID ms-SG my nb nb-SJ ne ne-IN nl
nl-AW nl-BE nl-BQ nl-CW nl-SR nl-SX nn no or pa pa-Guru pcm pl ps ps-PK pt pt-AO
pt-CH pt-CV pt-GQ pt-GW pt-LU pt-MO pt-MZ pt-PT pt-ST pt-TL qu qu-BO qu-EC rm ro
ro-MD ru ru-BY ru-KG ru-KZ ru-MD ru-UA sd sd-Arab shn shn-TH si sk sl so so-DJ
so-ET so-KE sq sq-MK sq-XK sr sr-Cyrl sr-Cyrl-BA sr-Cyrl-ME sr-Cyrl-XK sr-Latn
sr-Latn-BA sr-Latn-ME sr-Latn-XK sv sv-AX sv-FI sw sw-CD sw-KE sw-UG ta ta-LK
ta-MY ta-SG te th ti ti-ER tk tr tr-CY uk ur ur-IN uz uz-Latn vi yo yo-BJ yue
yue-Hans yue-Hant yue-Hant-CN yue-Hant-MO zh zh-Hans zh-Hans-HK zh-Hans-MO
zh-Hans-MY zh-Hans-SG zh-Hant zh-Hant-HK zh-Hant-MO zh-Hant-MY zu
""".split()

NSLOTS = 276
SLOT_DIGITS = 191    # 191..201 default system, 202..212 Latin system
SLOT_MINGROUP = 213
SYMBOLS = ["decimal", "group", "minusSign", "plusSign", "percentSign",
           "exponential", "infinity", "nan"]


def file_name(tag):
    parts = tag.split("-")
    out = [parts[0]]
    for p in parts[1:]:
        out.append(p.upper() if len(p) > 4 else p)
    return "_".join(out)


class Cldr:
    def __init__(self, root):
        self.root = root
        self.main = {}
        sup = ET.parse(os.path.join(root, "common/supplemental/supplementalData.xml")).getroot()
        self.sup = sup
        self.parents = {}
        for pl in sup.iter("parentLocale"):
            for loc in pl.get("locales").split():
                self.parents[loc.replace("_", "-")] = pl.get("parent").replace("_", "-")
        ns = ET.parse(os.path.join(root, "common/supplemental/numberingSystems.xml")).getroot()
        self.digits = {n.get("id"): n.get("digits") for n in ns.iter("numberingSystem")
                       if n.get("type") == "numeric"}

    def version(self):
        path = os.path.join(self.root, "common/dtd/ldml.dtd")
        with open(path, encoding="utf-8") as f:
            m = re.search(r'cldrVersion CDATA #FIXED "([^"]+)"', f.read())
        return m.group(1) if m else "unknown"

    def has(self, tag):
        return tag == "root" or os.path.exists(
            os.path.join(self.root, "common/main", file_name(tag) + ".xml"))

    def numbers(self, tag):
        if tag not in self.main:
            path = os.path.join(self.root, "common/main", file_name(tag) + ".xml")
            n = None
            if os.path.exists(path):
                n = ET.parse(path).getroot().find("numbers")
            self.main[tag] = n
        return self.main[tag]

    def parent(self, tag):
        if tag == "root":
            return None
        if tag in self.parents:
            return self.parents[tag]
        if "-" in tag:
            return tag.rsplit("-", 1)[0]
        return "root"

    def chain(self, tag):
        out = []
        t = tag
        while t is not None:
            out.append(t)
            t = self.parent(t)
        return out

    def find(self, tag, fn):
        """The first non-None result of fn over the inheritance chain."""
        for t in self.chain(tag):
            n = self.numbers(t)
            if n is None:
                continue
            v = fn(n)
            if v is not None:
                return v
        return None

    def simple(self, tag, name):
        def get(n):
            e = n.find(name)
            return e.text if e is not None and e.get("alt") is None else None
        return self.find(tag, get)

    def symbol(self, tag, system, name, depth=0):
        for t in self.chain(tag):
            n = self.numbers(t)
            if n is None:
                continue
            for s in n.findall("symbols"):
                if s.get("numberSystem") != system or s.get("alt") is not None:
                    continue
                a = s.find("alias")
                if a is not None and depth < 4:
                    m = re.search(r"numberSystem='(\w+)'", a.get("path"))
                    return self.symbol(tag, m.group(1), name, depth + 1)
                for e in s.findall(name):
                    if e.get("alt") is None:
                        return e.text
        return None

    def pattern(self, tag, kind, system, depth=0):
        for t in self.chain(tag):
            n = self.numbers(t)
            if n is None:
                continue
            for s in n.findall(kind + "Formats"):
                if s.get("numberSystem") != system or s.get("alt") is not None:
                    continue
                a = s.find("alias")
                if a is not None and depth < 4:
                    m = re.search(r"numberSystem='(\w+)'", a.get("path"))
                    return self.pattern(tag, kind, m.group(1), depth + 1)
                for fl in s.findall(kind + "FormatLength"):
                    if fl.get("type") is not None:
                        continue
                    for p in fl.iter("pattern"):
                        if p.get("alt") is None and p.get("count") is None:
                            return p.text
        return None

    def slots(self, tag):
        """The resolved slot values of one locale."""
        t = "root" if tag == "" else tag
        v = {}
        system = self.simple(t, "defaultNumberingSystem") or "latn"
        systems = [(SLOT_DIGITS, system)]
        if system != "latn":
            systems.append((SLOT_DIGITS + 11, "latn"))
        for base, sys_ in systems:
            v[base] = self.digits.get(sys_, "0123456789")
            for i, name in enumerate(SYMBOLS):
                s = self.symbol(t, sys_, name)
                if s is not None:
                    v[base + 1 + i] = s
            for i, kind in enumerate(["decimal", "percent"]):
                p = self.pattern(t, kind, sys_)
                if p is not None:
                    v[base + 9 + i] = p
        mg = self.simple(t, "minimumGroupingDigits")
        if mg is not None:
            v[SLOT_MINGROUP] = mg
        return v


def build_locale_table(c):
    tags = [t for t in TABLE_LOCALES if c.has(t)]
    missing = [t for t in TABLE_LOCALES if not c.has(t)]
    tags.sort(key=lambda s: s.encode())
    index = {t: i + 1 for i, t in enumerate(tags)}
    index[""] = 0
    parents = [0]
    for t in tags:
        p = c.parent(t)
        while p not in (None, "root") and p not in index:
            p = c.parent(p)
        parents.append(0 if p in (None, "root") else index[p])
    resolved = [c.slots("")] + [c.slots(t) for t in tags]
    pool = []
    pool_index = {}
    entries = []
    starts = []
    for i, vals in enumerate(resolved):
        starts.append(len(entries))
        inherited = resolved[parents[i]] if i else {}
        for slot in sorted(vals):
            val = vals[slot]
            if i and inherited.get(slot) == val:
                continue
            if val not in pool_index:
                pool_index[val] = len(pool)
                pool.append(val)
            entries.append((slot, pool_index[val]))
    starts.append(len(entries))
    raw = bytearray(" ".join(tags).encode())
    for p in parents:
        raw += p.to_bytes(2, "big")
    for slot, k in entries:
        raw += ((slot << 15) | k).to_bytes(3, "big")
    pooled = [s.encode() for s in pool]
    raw += bytes(len(s) for s in pooled)
    for s in pooled:
        raw += s
    co = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = co.compress(bytes(raw)) + co.flush()
    sizes = (len(" ".join(tags).encode()), 2 * len(parents), 3 * len(entries),
             len(pool), sum(len(s) for s in pooled))
    return dict(tags=tags, missing=missing, packed=packed, raw_len=len(raw),
                starts=starts, sizes=sizes, nentries=len(entries), npool=len(pool))


def week_table(c):
    first = {}
    mind = {}
    names = {"sun": 0, "mon": 1, "tue": 2, "wed": 3, "thu": 4, "fri": 5, "sat": 6}
    wd = c.sup.find("weekData")
    for e in wd.findall("firstDay"):
        if e.get("alt") is not None:
            continue
        for r in e.get("territories").split():
            first[r] = names[e.get("day")]
    for e in wd.findall("minDays"):
        if e.get("alt") is not None:
            continue
        for r in e.get("territories").split():
            mind[r] = int(e.get("count"))
    regions = sorted(set(first) | set(mind), key=lambda s: s.encode())
    rows = []
    for r in regions:
        rows.append((r, (mind.get(r, mind["001"]) << 4) | first.get(r, first["001"])))
    return rows


def hour_table(c):
    rows = {}
    for h in c.sup.find("timeData").findall("hours"):
        for r in h.get("regions").split():
            rows[r.replace("_", "-")] = h.get("preferred")[0]
    return sorted(rows.items(), key=lambda kv: kv[0].encode())


# ---- plural rules -----------------------------------------------------------

CATS = {"zero": 0, "one": 1, "two": 2, "few": 3, "many": 4, "other": 5}


def compile_condition(cond):
    """CLDR plural condition syntax to a C++ expression over Operands o."""
    ors = []
    for orpart in re.split(r"\s+or\s+", cond.strip()):
        ands = []
        for rel in re.split(r"\s+and\s+", orpart.strip()):
            m = re.fullmatch(r"([niftvwce])\s*(?:%\s*(\d+))?\s*(!=|=)\s*([\d.,\s]+)", rel.strip())
            if not m:
                raise ValueError("cannot compile relation %r" % rel)
            op, mod, eq, ranges = m.groups()
            var = {"n": "o.I", "i": "o.I", "f": "o.F", "t": "o.T",
                   "v": "uint64_t(o.V)", "w": "uint64_t(o.W)",
                   "c": "uint64_t(o.C)", "e": "uint64_t(o.C)"}[op]
            x = "(%s %% %sULL)" % (var, mod) if mod else var
            alts = []
            for r in ranges.split(","):
                r = r.strip()
                if ".." in r:
                    lo, hi = r.split("..")
                    alts.append("in(%s, %sULL, %sULL)" % (x, lo, hi))
                else:
                    alts.append("%s == %sULL" % (x, r))
            test = "(" + " || ".join(alts) + ")"
            if op == "n":
                test = "(o.F == 0 && %s)" % test
            ands.append(("!" + test) if eq == "!=" else test)
        ors.append("(" + " && ".join(ands) + ")")
    return " || ".join(ors)


def plural_sets(c, fname):
    root = ET.parse(os.path.join(c.root, "common/supplemental", fname)).getroot()
    sets = [[]]  # rule set 0: always other
    ids = {}
    for pr in root.iter("pluralRules"):
        rules = []
        for r in pr.findall("pluralRule"):
            cond = (r.text or "").split("@")[0].strip()
            if cond:
                rules.append((CATS[r.get("count")], cond))
        if rules:
            key = rules
            if key in sets:
                n = sets.index(key)
            else:
                n = len(sets)
                sets.append(key)
        else:
            n = 0
        for loc in pr.get("locales").split():
            ids["und" if loc == "root" else loc.replace("_", "-")] = n
    return sets, sorted(ids.items(), key=lambda kv: kv[0].encode())


def cxx_string(s):
    out = []
    for b in s.encode():
        if b in (0x22, 0x5c) or b < 0x20 or b >= 0x7f:
            out.append("\\%03o" % b)
        else:
            out.append(chr(b))
    return '"' + "".join(out) + '"'


def emit(c):
    lt = build_locale_table(c)
    out = []
    w = out.append
    w("// Generated by tools/cldr/gen.py from Unicode CLDR %s; do not edit." % c.version())
    w("// Regenerate: python3 tools/cldr/gen.py --out ruvo/i18n/cldr_data.cpp")
    w('#include "ruvo/i18n/cldr_data.h"')
    w("")
    w("namespace ruvo::i18n::cldr {")
    w("")
    w("const char kCldrVersion[] = %s;" % cxx_string(c.version()))
    w("")
    w("// Raw DEFLATE stream: tags, parent indexes, entries, pool lengths, pool.")
    w("const unsigned char kPacked[] = {")
    b = lt["packed"]
    for i in range(0, len(b), 16):
        w("    " + ", ".join("%d" % x for x in b[i:i + 16]) + ",")
    w("};")
    w("const size_t kPackedSize = sizeof(kPacked);")
    w("const size_t kInflatedSize = %d;" % lt["raw_len"])
    w("const size_t kPartSizes[5] = {%s};" % ", ".join(str(x) for x in lt["sizes"]))
    w("const int kLocaleCount = %d;" % (len(lt["tags"]) + 1))
    w("const int kEntryCount = %d;" % lt["nentries"])
    w("const int kPoolCount = %d;" % lt["npool"])
    w("")
    w("// Locale i owns entries kEntryStart[i] to kEntryStart[i+1]-1.")
    w("const uint16_t kEntryStart[] = {")
    s = lt["starts"]
    for i in range(0, len(s), 16):
        w("    " + ", ".join(str(x) for x in s[i:i + 16]) + ",")
    w("};")
    w("")
    wk = week_table(c)
    w("const WeekRow kWeek[] = {")
    for r, v in wk:
        w("    {%s, %d}," % (cxx_string(r), v))
    w("};")
    w("const size_t kWeekCount = %d;" % len(wk))
    w("")
    hr = hour_table(c)
    w("const HourRow kHour[] = {")
    for k, v in hr:
        w("    {%s, '%s'}," % (cxx_string(k), v))
    w("};")
    w("const size_t kHourCount = %d;" % len(hr))
    w("")
    parents = sorted(c.parents.items(), key=lambda kv: kv[0].encode())
    w("// CLDR parent locales (tag, parent); an empty parent is the root.")
    w("const ParentRow kParents[] = {")
    for k, v in parents:
        w("    {%s, %s}," % (cxx_string(k), cxx_string("" if v == "root" else v)))
    w("};")
    w("const size_t kParentCount = %d;" % len(parents))
    w("")
    w("namespace {")
    w("inline bool in(uint64_t x, uint64_t lo, uint64_t hi) { return x >= lo && x <= hi; }")
    for kind, fname in (("Cardinal", "plurals.xml"), ("Ordinal", "ordinals.xml")):
        sets, ids = plural_sets(c, fname)
        for n, rules in enumerate(sets):
            w("int %s%d([[maybe_unused]] const Operands& o) {" % (kind, n))
            for cat, cond in rules:
                w("  // %s: %s" % ([k for k, v in CATS.items() if v == cat][0], cond))
                w("  if (%s) return %d;" % (compile_condition(cond), cat))
            w("  return 5;")
            w("}")
        w("const RuleFunc k%sSets[] = {%s};" % (kind, ", ".join("%s%d" % (kind, n) for n in range(len(sets)))))
        c.__dict__["ids_" + kind] = ids
        c.__dict__["nsets_" + kind] = len(sets)
    w("}  // namespace")
    w("")
    for kind in ("Cardinal", "Ordinal"):
        ids = c.__dict__["ids_" + kind]
        w("const RuleRow k%sRules[] = {" % kind)
        for k, n in ids:
            w("    {%s, k%sSets[%d]}," % (cxx_string(k), kind, n))
        w("};")
        w("const size_t k%sRuleCount = %d;" % (kind, len(ids)))
        w("const int k%sSetCount = %d;" % (kind, c.__dict__["nsets_" + kind]))
        w("")
    w("}  // namespace ruvo::i18n::cldr")
    return "\n".join(out) + "\n", lt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cldr", default="/usr/share/unicode/cldr")
    ap.add_argument("--out")
    ap.add_argument("--report", action="store_true")
    a = ap.parse_args()
    c = Cldr(a.cldr)
    text, lt = emit(c)
    if a.report:
        sys.stderr.write("CLDR %s; %d locales; missing: %s; packed %d -> %d; sizes %s; entries %d; pool %d\n" % (
            c.version(), len(lt["tags"]) + 1, " ".join(lt["missing"]), len(lt["packed"]),
            lt["raw_len"], lt["sizes"], lt["nentries"], lt["npool"]))
    if a.out:
        with open(a.out, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
