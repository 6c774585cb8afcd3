#!/usr/bin/env python3
"""Writes the projects that compare_build.sh builds.

  generate_projects.py mf2 DIR MESSAGES LOCALES   MessageFormat 2 catalogues, one file per locale,
                                                  targets icu_v1 (one locale) or the four targets
  generate_projects.py mf2-all DIR MESSAGES LOCALES
                                                  the same catalogues, built to every target format
  generate_projects.py ring DIR MESSAGES          one Fluent catalogue whose messages reference the
                                                  next one, the last the first
  generate_projects.py icu-json DIR MESSAGES      the first locale's messages as ICU MessageFormat
                                                  JSON ({id: {defaultMessage}}) for formatjs

The message mix is the one of bench/build_bench.cc: plain text with a placeholder, a plural
selection, escaped braces with a comment, and a title message.
"""
import json
import os
import sys

LOCALES = ["en", "de", "fr", "es", "it", "pt-BR", "nl", "sv", "pl", "ja"]


def mf2_entries(messages, tag):
    for i in range(messages):
        n = str(i)
        key = f"screen{i // 100}-item{n}"
        kind = i % 4
        if kind == 0:
            yield key, f"{key} = Hello {{$name}}, welcome to Lingrove ({tag} {n})!\n", \
                f"Hello {{name}}, welcome to Lingrove ({tag} {n})!"
        elif kind == 1:
            yield key, (f"{key} =\n    .input {{$count :number}}\n    .match $count\n"
                        f"    one {{{{You have {{$count}} file {n}.}}}}\n"
                        f"    *   {{{{You have {{$count}} files {n}.}}}}\n"), \
                f"{{count, plural, one {{You have {{count, number}} file {n}.}} other {{You have {{count, number}} files {n}.}}}}"
        elif kind == 2:
            yield key, (f"# Shown on screen {i // 100}\n"
                        f"{key} = It's \\{{plain\\}} text number {n} in {tag}\n"), \
                f"It''s '{{'plain'}}' text number {n} in {tag}"
        else:
            title = f"screen{(i - 1) // 100}-item{i - 1}.title"
            yield title, f"{title} = Title {i - 1}\n", f"Title {i - 1}"


def write_config(root, name, source_format, locales, targets):
    lines = ["version = 1", "", "[project]", f'name = "{name}"', f'source_format = "{source_format}"',
             f'source_locale = "{locales[0]}"',
             "locales = [" + ", ".join(f'"{l}"' for l in locales) + "]", 'source_dir = "locales"', ""]
    for target_id, fmt, output in targets:
        lines += ["[[targets]]", f'id = "{target_id}"', f'format = "{fmt}"', f'output = "{output}"', ""]
    with open(os.path.join(root, "lingrove.toml"), "w") as f:
        f.write("\n".join(lines))


def mf2_project(root, messages, locale_count):
    locales = LOCALES[:locale_count]
    os.makedirs(os.path.join(root, "locales"), exist_ok=True)
    for tag in locales:
        with open(os.path.join(root, "locales", f"{tag}.mf2"), "w") as f:
            f.write(f"### Generated catalogue ({tag})\n\n")
            f.writelines(text for _, text, _ in mf2_entries(messages, tag))
    if locale_count == 1:
        targets = [("icu", "icu_v1", "build/icu")]
    else:
        targets = [("icu", "icu_v1", "build/icu"), ("mf2", "icu_v2", "build/mf2"),
                   ("fluent", "fluent", "build/fluent"), ("keys", "rust_keys", "build/message_keys.rs")]
    write_config(root, "bench", "icu_v2", locales, targets)


ALL_FORMATS = [
    "fluent", "rust_keys", "apple_xcstrings", "apple_strings", "apple_xcloc", "apple_plist", "android_xml",
    "flutter_arb", "csv", "tsv", "icu_v1", "icu_v2", "i18next", "next_intl", "gettext_po", "xliff_v1",
    "xliff_v2", "xliff_v21", "xliff_v22", "qt_ts_id", "qt_ts_context", "windows_resjson", "windows_rc",
    "wix_wxl", "wpf_xaml", "dotnet_resx", "windows_resw", "mozilla_dtd", "go_i18n_json", "go_i18n_toml",
    "compose_resources", "vue_i18n_json", "vue_i18n_yaml", "java_properties", "yaml", "ruby_i18n",
    "php_array", "laravel_json", "gettext_pot", "toml", "chrome_json", "react_intl_json",
    "angular_translate_json", "nette_neon"]


def mf2_all_project(root, messages, locale_count):
    mf2_project(root, messages, locale_count)
    targets = [(fmt.replace("_", "-"), fmt, f"build/{fmt}") for fmt in ALL_FORMATS]
    write_config(root, "bench", "icu_v2", LOCALES[:locale_count], targets)


def ring_project(root, messages):
    os.makedirs(os.path.join(root, "locales"), exist_ok=True)
    with open(os.path.join(root, "locales", "en.ftl"), "w") as f:
        for i in range(messages):
            f.write(f"ring-{i} = Step {i} {{ ring-{(i + 1) % messages} }}\n")
    targets = [("icu", "icu_v1", "build/icu"), ("fluent", "fluent", "build/fluent")]
    write_config(root, "ring", "fluent", ["en"], targets)


def icu_json(root, messages):
    os.makedirs(root, exist_ok=True)
    data = {key: {"defaultMessage": icu} for key, _, icu in mf2_entries(messages, LOCALES[0])}
    with open(os.path.join(root, "en.json"), "w") as f:
        json.dump(data, f, ensure_ascii=False, indent=1)


def main():
    kind, root = sys.argv[1], sys.argv[2]
    messages = int(sys.argv[3])
    if kind == "mf2":
        mf2_project(root, messages, int(sys.argv[4]))
    elif kind == "mf2-all":
        mf2_all_project(root, messages, int(sys.argv[4]))
    elif kind == "ring":
        ring_project(root, messages)
    elif kind == "icu-json":
        icu_json(root, messages)
    else:
        sys.exit(f"unknown project kind {kind}")


if __name__ == "__main__":
    main()
