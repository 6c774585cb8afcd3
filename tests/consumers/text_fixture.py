"""The catalogue the text-format consumer checks build, and what each message must read as.

One Fluent project in six locales whose plural rules differ (en, fr, ru, pl, ar, ja), with
placeholders, plurals, a select, an attribute, and the awkward texts every writer must carry
through: quotes, backslashes, apostrophes and braces, a tab at the start, control characters,
carriage returns in a value and in a comment, line feeds and an empty value.

Each check imports this module, builds the project with $LINGROVE for its targets and compares
what its consumer reads with `expected(...)`.
"""

import os
import shutil
import subprocess
import sys

LOCALES = ["en", "fr", "ru", "pl", "ar", "ja"]
COUNTS = [0, 1, 2, 3, 5, 11, 12, 14, 21, 22, 25, 101, 111, 112]

PLAIN = {"en": "Hello", "fr": "Bonjour", "ru": "Привет", "pl": "Cześć", "ar": "مرحبا", "ja": "こんにちは"}
GREET = {
    "en": ("Hello, ", "!"), "fr": ("Bonjour, ", " !"), "ru": ("Привет, ", "!"),
    "pl": ("Cześć, ", "!"), "ar": ("مرحبا، ", "!"), "ja": ("こんにちは、", "さん"),
}
# CLDR categories of each locale (integers only) and the text of each, {n} for the count.
FILES = {
    "en": {"one": "{n} file", "other": "{n} files"},
    "fr": {"one": "{n} fichier", "other": "{n} fichiers"},
    "ru": {"one": "{n} файл", "few": "{n} файла", "many": "{n} файлов", "other": "{n} файла"},
    "pl": {"one": "{n} plik", "few": "{n} pliki", "many": "{n} plików", "other": "{n} pliku"},
    "ar": {"zero": "لا ملفات", "one": "ملف واحد", "two": "ملفان", "few": "{n} ملفات", "many": "{n} ملفًا",
           "other": "{n} ملف"},
    "ja": {"other": "{n} 個のファイル"},
}
GENDER = {"male": "he", "female": "she", "other": "they"}

# Texts that are the same in every locale, exactly as the consumer must read them.
AWKWARD = {
    "awkward": 'He said "hi" \\ it\'s {braces} 100% done',
    "tabbed": "\t  after a tab",
    "controls": "a\x0cb\x7fc\x85d\u2028e\x1bf",
    "creturn": "line one\rstill one",
    "multiline": "first line\nsecond line",
    "empty": "",
    "crcomment": "safe",
    "dialog": "Dialog",
    "dialog.title": "Dialog title",
}


def plural_category(locale, n):
    if locale == "ja":
        return "other"
    if locale == "en":
        return "one" if n == 1 else "other"
    if locale == "fr":
        return "one" if n in (0, 1) else "other"
    if locale in ("ru", "pl"):
        if locale == "ru" and n % 10 == 1 and n % 100 != 11:
            return "one"
        if locale == "pl" and n == 1:
            return "one"
        if 2 <= n % 10 <= 4 and not 12 <= n % 100 <= 14:
            return "few"
        return "many"
    if locale == "ar":
        if n == 0:
            return "zero"
        if n == 1:
            return "one"
        if n == 2:
            return "two"
        if 3 <= n % 100 <= 10:
            return "few"
        if 11 <= n % 100 <= 99:
            return "many"
        return "other"
    raise ValueError(locale)


def fluent_text(text):
    """A Fluent pattern holding `text` exactly (braces and leading blanks as string literals)."""
    out = []
    for i, c in enumerate(text):
        if c in "{}":
            out.append('{ "%s" }' % c)
        elif c == " " and i == 0:
            out.append('{ " " }')
        elif c == "\n":
            out.append("\n    ")
        else:
            out.append(c)
    if not text:
        return '{ "" }'
    return "".join(out)


def catalogue(locale):
    greet = GREET[locale]
    lines = [
        "### Consumer fixture",
        "",
        "# Shown on the start screen",
        "plain = " + PLAIN[locale],
        "greet = " + greet[0] + "{ $name }" + greet[1],
        "# Counts the files",
        "files = { $count ->",
    ]
    forms = FILES[locale]
    for category, text in forms.items():
        mark = "*" if category == "other" else " "
        lines.append("   %s[%s] %s" % (mark, category, text.replace("{n}", "{ $count }")))
    lines.append("}")
    lines.append("gender = { $g ->")
    for key, text in GENDER.items():
        lines.append("   %s[%s] %s" % ("*" if key == "other" else " ", key, text))
    lines.append("}")
    for key, text in AWKWARD.items():
        if key == "dialog.title":
            lines.append("    .title = " + fluent_text(text))
            continue
        if key == "crcomment":
            # A lone carriage return inside a translator comment.
            lines.append("# A comment with a lone CR here\r injected = oops\r\n#\r\n#  indented line  ")
        lines.append(key + " = " + fluent_text(text))
    return "\n".join(lines) + "\n"


def make_project(work, targets, name="fixture"):
    """Writes the project under work/name; `targets` maps target id -> (format, output)."""
    root = os.path.join(work, name)
    shutil.rmtree(root, ignore_errors=True)
    for locale in LOCALES:
        os.makedirs(os.path.join(root, "locales", locale))
        with open(os.path.join(root, "locales", locale, "main.ftl"), "w", encoding="utf-8", newline="") as f:
            f.write(catalogue(locale))
    write_config(root, "fluent", LOCALES, targets)
    return root


def write_config(root, source_format, locales, targets):
    ext = "ftl" if source_format == "fluent" else "mf2"
    text = ["version = 1", "[project]", 'name = "fixture"', 'source_format = "%s"' % source_format,
            'source_locale = "%s"' % locales[0], "locales = [%s]" % ", ".join('"%s"' % l for l in locales),
            'source_dir = "locales"', 'include = ["**/*.%s"]' % ext]
    for target_id, (fmt, output) in targets.items():
        text += ["[[targets]]", 'id = "%s"' % target_id, 'format = "%s"' % fmt, 'output = "%s"' % output,
                 "include_comments = true"]
    with open(os.path.join(root, "lingrove.toml"), "w", encoding="utf-8") as f:
        f.write("\n".join(text) + "\n")


def build(root):
    lingrove = os.environ["LINGROVE"]
    result = subprocess.run([lingrove, "build", "--config", root], capture_output=True, text=True)
    if result.returncode != 0:
        fail("lingrove build failed in %s:\n%s%s" % (root, result.stdout, result.stderr))


def example_projects(work, targets):
    """The golden catalogues (formats' examples and escaping cases) and the init scaffold, as
    projects building `targets`: each consumer must at least load all of their outputs."""
    source_dir = os.environ["LINGROVE_SOURCE_DIR"]
    roots = []
    for case, locales in (("text_examples", ["en", "ru", "ja"]), ("edge", ["en", "de"])):
        root = os.path.join(work, "example_" + case)
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "locales"))
        for locale in locales:
            shutil.copy(os.path.join(source_dir, "tests", "data", "emit", case, "source", locale + ".mf2"),
                        os.path.join(root, "locales", locale + ".mf2"))
        write_config(root, "icu_v2", locales, targets)
        roots.append(root)
    for source_format in ("fluent", "icu-v2"):
        root = os.path.join(work, "scaffold_" + source_format)
        shutil.rmtree(root, ignore_errors=True)
        subprocess.run([os.environ["LINGROVE"], "init", root, "--source-format", source_format],
                       check=True, capture_output=True)
        ext = "ftl" if source_format == "fluent" else "mf2"
        write_config(root, "fluent" if source_format == "fluent" else "icu_v2", ["en", "es"], targets)
        roots.append(root)
    for root in roots:
        build(root)
    return roots


def import_and_rebuild(work, built, name, target_id, fmt, output, source_locale="en"):
    """Imports the files a build wrote (the directory `built`) into a new project work/name, gives
    it the one target (`fmt` into `output`) and builds it; returns the project's directory."""
    lingrove = os.environ["LINGROVE"]
    root = os.path.join(work, name)
    shutil.rmtree(root, ignore_errors=True)
    result = subprocess.run([lingrove, "import", built, "-o", root, "--source-locale", source_locale],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail("lingrove import of %s failed:\n%s%s" % (built, result.stdout, result.stderr))
        return root
    config = os.path.join(root, "lingrove.toml")
    with open(config, encoding="utf-8") as f:
        project = f.read().split("[[targets]]")[0]
    with open(config, "w", encoding="utf-8") as f:
        f.write(project + '[[targets]]\nid = "%s"\nformat = "%s"\noutput = "%s"\ninclude_comments = true\n'
                % (target_id, fmt, output))
    build(root)
    return root


def expected(locale, key, args, selects=True):
    """What message `key` of `locale` reads as with `args`; a select that the format cannot hold
    (selects=False) reads as its default variant."""
    if key == "plain":
        return PLAIN[locale]
    if key == "greet":
        return GREET[locale][0] + args["name"] + GREET[locale][1]
    if key == "files":
        n = args["count"]
        forms = FILES[locale]
        return forms.get(plural_category(locale, n), forms["other"]).replace("{n}", str(n))
    if key == "gender":
        return GENDER.get(args.get("g"), GENDER["other"]) if selects else GENDER["other"]
    return AWKWARD[key]


def singular_keys():
    return ["plain", "greet", "gender"] + list(AWKWARD)


failures = []


def fail(message):
    print("FAIL: " + message, flush=True)
    failures.append(message)


def check_equal(what, got, want):
    if got != want:
        fail("%s: got %r, expected %r" % (what, got, want))


def finish(name):
    if failures:
        print("%s: %d failure(s)" % (name, len(failures)))
        sys.exit(1)
    print("%s: all outputs read back as their sources" % name)


def work_dir():
    work = os.environ["CONSUMER_WORK"]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    return work


def tsv_field(text):
    return str(text).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def icu_cases(locale):
    """(key, args, expected) for every message as an ICU MessageFormat consumer reads it."""
    cases = []
    for key in fx_singular_icu_keys():
        cases.append((key, {"name": "Ada"}, expected(locale, key, {"name": "Ada"})))
    for g in ("male", "female", "x"):
        cases.append(("gender", {"g": g}, expected(locale, "gender", {"g": g})))
    for n in COUNTS:
        cases.append(("files", {"count": n}, expected(locale, "files", {"count": n})))
    return cases


def fx_singular_icu_keys():
    return [key for key in singular_keys() if key != "gender"]


def run_icu_check(work, lines):
    """Runs the ICU4J checker on case lines; failures are reported through fail()."""
    source_dir = os.environ["LINGROVE_SOURCE_DIR"]
    cases = os.path.join(work, "icu_cases.tsv")
    with open(cases, "w", encoding="utf-8") as f:
        for fields in lines:
            f.write("\t".join(tsv_field(x) for x in fields) + "\n")
    checker = os.path.join(source_dir, "tests", "consumers", "java", "IcuCheck.java")
    result = subprocess.run(["java", "-cp", "/usr/share/java/icu4j.jar", checker, cases],
                            capture_output=True, text=True)
    print(result.stdout.strip())
    if result.returncode != 0:
        fail("ICU4J check failed:\n" + result.stderr.strip())


def args_field(args):
    return ";".join("%s=%s" % (k, v) for k, v in args.items())


def expected_tree(locale, placeholder="{%s}"):
    """The key tree the YAML, Ruby i18n and NEON files of a locale hold."""
    def fill(text):
        return text.replace("{name}", placeholder % "name").replace("{n}", placeholder % "count")
    tree = {
        "plain": PLAIN[locale],
        "greet": fill(expected(locale, "greet", {"name": "{name}"})),
        "files": {category: fill(text) for category, text in FILES[locale].items()},
        "gender": GENDER["other"],
    }
    tree.update(AWKWARD)
    return tree
