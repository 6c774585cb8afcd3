"""A Fluent project that every platform-format check builds, with the text each consumer must read
back for every key.

The cases cover what the writers must escape or restructure (quotes, markup characters, spaces,
percent signs, braces, line breaks, plural and select messages, attributes, a key met twice after
flattening, keys that normalise to one name, characters XML forbids) plus a generated block of
plain and plural messages. Expected texts are given per family of placeholder syntax:

  plain    {name}      RC, RESJSON, DTD, RESX (default variant of a select)
  android  %1$s        android_xml in plurals_xml style and compose_resources
  wpf      {0}         wpf_xaml (String.Format syntax, "{}" before a leading brace)
  wix      [name]      wix_wxl
"""

import os
import shutil
import subprocess
import sys

LOCALES = ["en", "de", "es-419", "zh-Hant"]
GENERATED = 300

TARGETS = [
    ("android", "android_xml", 'plural_style = "plurals_xml"'),
    ("android_icu", "android_xml", 'plural_style = "icu"'),
    ("compose", "compose_resources", ""),
    ("resx", "dotnet_resx", ""),
    ("resw", "windows_resw", ""),
    ("wpf", "wpf_xaml", ""),
    ("rc", "windows_rc", ""),
    ("resjson", "windows_resjson", ""),
    ("wix", "wix_wxl", ""),
    ("dtd", "mozilla_dtd", ""),
]


class Case:
    def __init__(self, key, ftl, plain, android=None, wpf=None, wix=None, plurals=None, attributes=(),
                 comment=None, xml=None, compose=None):
        self.key = key
        self.ftl = ftl
        self.plain = plain
        # what XML formats read: the plain text without the characters XML forbids
        self.xml = xml if xml is not None else plain
        self.android = android if android is not None else self.xml
        # the Compose reader takes "%" as written
        self.compose = compose if compose is not None else self.android
        self.wpf = wpf if wpf is not None else self.xml
        self.wix = wix if wix is not None else self.xml
        # android plurals_xml: quantity -> text, when the message becomes <plurals>
        self.plurals = plurals
        self.attributes = list(attributes)
        self.comment = comment


def cases_for(locale):
    cases = [
        Case("welcome", "Hello, { $name }!", "Hello, {name}!", android="Hello, %1$s!", wpf="Hello, {0}!",
             wix="Hello, [name]!", comment="Shown -- at start & <top>"),
        Case("locale-name", locale, locale),
        Case("quotes", 'It\'s "quoted" & <b>bold</b> \\ back', 'It\'s "quoted" & <b>bold</b> \\ back'),
        Case("padded", '{"  "}two  spaces{" "}', "  two  spaces "),
        Case("percent", "{ $n } is 50% off", "{n} is 50% off", android="%1$s is 50%% off", compose="%1$s is 50% off", wpf="{}{0} is 50% off",
             wix="[n] is 50% off"),
        Case("plain-percent", "50% off", "50% off"),
        Case("multi", "line one\n    line two", "line one\nline two"),
        Case("braces", 'Braces {"{"}lit{"}"} { $x }', "Braces {lit} {x}", android="Braces {lit} %1$s",
             wpf="Braces {{lit}} {0}", wix="Braces {lit} [x]"),
        Case("lead-brace", '{"{"}x{"}"} y', "{x} y", wpf="{}{x} y"),
        Case("startq", "?question @at", "?question @at"),
        Case("items", "{ $count ->\n    [one] One item\n   *[other] { $count } items\n}", "{count} items",
             wpf="{}{0} items", wix="[count] items", plurals={"one": "One item", "other": "%1$s items"}),
        Case("noother", "{ $n ->\n   *[one] just one { $n }\n    [few] few { $n }\n}", "just one {n}",
             wpf="just one {0}", wix="just one [n]",
             plurals={"one": "just one %1$s", "few": "few %1$s", "other": "just one %1$s"}),
        Case("gender", "{ $g ->\n    [male] he\n   *[other] they\n}", "they"),
        Case("fn", "On { DATETIME($d) }: { NUMBER($n) } by { $who }", "On {d}: {n} by {who}",
             android="On %1$s: %2$d by %3$s", wpf="On {0}: {1} by {2}", wix="On [d]: [n] by [who]"),
        Case("login", "Log in", "Log in", attributes=[("title", "Sign in here")]),
        # flattened with "_" the attribute above is login_title too: written once, with this text
        Case("login_title", "Duplicate key", "Duplicate key"),
        Case("a-b", "dash", "dash"),
        Case("a_b", "underscore", "underscore"),
        Case("ctrl", "bad\x01char\x1f", "bad\x01char\x1f", xml="badchar"),
        Case("unicode", "Grüße 你好 ✓", "Grüße 你好 ✓"),
    ]
    for i in range(GENERATED):
        if i % 3 == 0:
            cases.append(Case(f"gen-{i}", "{ $count ->\n    [one] one " + str(i) + "\n   *[other] { $count } many " + str(i) + "\n}",
                              f"{{count}} many {i}", wpf=f"{{}}{{0}} many {i}", wix=f"[count] many {i}",
                              plurals={"one": f"one {i}", "other": f"%1$s many {i}"}))
        else:
            cases.append(Case(f"gen-{i}", f"Item {i} of {{ $name }} & co", f"Item {i} of {{name}} & co",
                              android=f"Item {i} of %1$s & co", wpf=f"Item {i} of {{0}} & co",
                              wix=f"Item {i} of [name] & co"))
    if locale == "de":
        cases = [c for c in cases if c.key != "unicode"]
        cases.append(Case("only-de", "nur hier", "nur hier"))
    return cases


def mf2_cases_for(locale):
    """What only a MessageFormat 2 catalogue can hold: keys with dots, raw carriage returns."""
    return [
        Case("home.title", "{{Home}}", "Home"),
        Case("home-title", "{{Home with a dash}}", "Home with a dash"),
        Case("cr", "{{a\rb}}", "a\rb"),
        Case("cr-var", "{{line\r{$n}}}", "line\r{n}", android="line\r%1$s", wpf="line\r{0}", wix="line\r[n]"),
        Case("tab", "{{a\tb}}", "a\tb"),
        Case("plural", "\n    .input {$n :number}\n    .match $n\n    one {{one {$n}}}\n    *   {{{$n} many}}", "{n} many",
             wpf="{}{0} many", wix="[n] many", android="%1$d many", plurals={"one": "one %1$d", "other": "%1$d many"}),
    ]


def mf2_source(cases):
    return "".join(f"{c.key} ={c.ftl}\n" if c.ftl.startswith("\n") else f"{c.key} = {c.ftl}\n" for c in cases)


class Project:
    def __init__(self, name, source_format, locales, cases_for, source):
        self.name = name
        self.source_format = source_format
        self.locales = locales
        self.cases_for = cases_for
        self.source = source
        self.extension = "ftl" if source_format == "fluent" else "mf2"
        self.out = None


PROJECTS = [
    Project("fluent", "fluent", LOCALES, lambda locale: cases_for(locale), lambda cases: ftl_source(cases)),
    Project("mf2", "icu_v2", ["en", "de"], lambda locale: mf2_cases_for(locale), lambda cases: mf2_source(cases)),
]


def ftl_source(cases):
    lines = []
    for c in cases:
        if c.comment:
            lines.append("# " + c.comment)
        lines.append(f"{c.key} = {c.ftl}")
        for name, text in c.attributes:
            lines.append(f"    .{name} = {text}")
    return "\n".join(lines) + "\n"


def entries(cases, separator):
    """(flattened key, case, text attribute or None) in file order."""
    out = []
    for c in cases:
        out.append((c.key, c, None))
        for name, text in c.attributes:
            out.append((c.key + separator + name, c, text))
    return out


def android_names(project, separator="_"):
    """Flattened key -> resource name over all locales, as one table: identifier characters, "_"
    before a leading digit, numbered when taken."""
    names, used = {}, set()
    for locale in project.locales:
        for key, _, _ in entries(project.cases_for(locale), separator):
            if key in names:
                continue
            name = "".join(ch if (ch.isascii() and ch.isalnum()) else "_" for ch in key) or "_unnamed"
            if name[0].isdigit():
                name = "_" + name
            given, n = name, 2
            while given in used:
                given, n = f"{name}_{n}", n + 1
            used.add(given)
            names[key] = given
    return names


def expected(cases, separator, family):
    """Flattened key -> expected text, a key met twice keeping the later text."""
    result = {}
    for key, c, attribute_text in entries(cases, separator):
        if attribute_text is not None:
            result[key] = attribute_text
        else:
            result[key] = getattr(c, family)
    return result


def build(work):
    """Writes and builds every project under `work`; returns them with their output directories."""
    lingrove = os.environ["LINGROVE"]
    for p in PROJECTS:
        project = os.path.join(work, "project-" + p.name)
        os.makedirs(os.path.join(project, "locales"))
        toml = ['version = 1', '', '[project]', f'name = "Consumers {p.name}"', f'source_format = "{p.source_format}"',
                'source_locale = "en"', 'locales = [' + ", ".join(f'"{l}"' for l in p.locales) + ']',
                'source_dir = "locales"']
        for target_id, fmt, extra in TARGETS:
            toml += ['', '[[targets]]', f'id = "{target_id}"', f'format = "{fmt}"', f'output = "out/{target_id}"']
            if extra:
                toml.append(extra)
        with open(os.path.join(project, "lingrove.toml"), "w", encoding="utf-8") as f:
            f.write("\n".join(toml) + "\n")
        for locale in p.locales:
            with open(os.path.join(project, "locales", f"{locale}.{p.extension}"), "w", encoding="utf-8",
                      newline="") as f:
                f.write(p.source(p.cases_for(locale)))
        run = subprocess.run([lingrove, "build"], cwd=project, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"lingrove build of {p.name} failed ({run.returncode}):\n{run.stdout}\n{run.stderr}")
        p.out = os.path.join(project, "out")
    return PROJECTS


class Checker:
    def __init__(self, name):
        self.name = name
        self.failures = 0

    def equal(self, where, got, want):
        if got != want:
            self.failures += 1
            if self.failures <= 40:
                print(f"FAIL {where}: got {got!r}, want {want!r}")

    def true(self, where, condition, detail=""):
        if not condition:
            self.failures += 1
            if self.failures <= 40:
                print(f"FAIL {where} {detail}")

    def compare(self, where, got, want):
        for key in sorted(set(got) | set(want)):
            self.equal(f"{where} [{key}]", got.get(key), want.get(key))

    def finish(self):
        if self.failures:
            sys.exit(f"{self.name}: {self.failures} failure(s)")
        print(f"{self.name}: all outputs read back as expected")


def work_dir():
    work = os.environ.get("CONSUMER_WORK") or "/tmp/consumer-work"
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    return work


def need(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        sys.exit("missing consumer tool(s): " + ", ".join(missing) + " (see packages.txt)")


def run(args, **kw):
    """The tool's output as UTF-8 text, carriage returns kept (text mode would make them line feeds)."""
    r = subprocess.run(args, capture_output=True, **kw)
    out, err = r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
    if r.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({r.returncode}):\n{out}\n{err}")
    return out
