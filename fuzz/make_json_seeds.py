#!/usr/bin/env python3
"""Writes the hostile JSON seeds of the targets that parse JSON into corpus/<target>/.

Each gets documents nested far deeper than any the program reads (arrays, objects,
the two in turn, deep inside one member of an otherwise good document, and nesting
that is never closed), so the fuzzer starts from the shapes that once exhausted the
stack. config_json also gets a document just past the size a settings file may
have. Run again after changing it; the output is committed.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# The member each target reads first, where the deep value goes.
TARGETS = {
    "config_json": "provider",
    "history_json": "original",
    "provider_replies": "choices",
    "recovery_file": "keys",
    "release_listing": "assets",
}
DEPTH = 20000
CONFIG_MAX_BYTES = 1024 * 1024  # CONFIG_FILE_LIMITS in src/store/settings_manager.h


def deep_seeds(member):
    key = '"%s": ' % member
    return {
        "deep-arrays.json": "[" * DEPTH + "]" * DEPTH,
        "deep-objects.json": ("{" + key) * DEPTH + "1" + "}" * DEPTH,
        "deep-mixed.json": ("[{" + key) * (DEPTH // 2) + "[]" + "}]" * (DEPTH // 2),
        "deep-member.json": '{"other": "kept", ' + key + "[" * DEPTH + "]" * DEPTH + "}",
        "deep-unclosed.json": "[" * DEPTH,
    }


def main():
    for target, member in TARGETS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        seeds = deep_seeds(member)
        if target == "history_json":
            seeds = {name: "[" + text + "]" for name, text in seeds.items()}
        if target == "config_json":
            padding = "x" * (CONFIG_MAX_BYTES + 1)
            seeds["huge.json"] = '{"provider": "claude", "output_dir": "%s"}' % padding
        for name, text in seeds.items():
            with open(os.path.join(folder, name), "w", encoding="utf-8", newline="") as out:
                out.write(text)


if __name__ == "__main__":
    main()
