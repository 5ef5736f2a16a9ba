#!/usr/bin/env python3
"""Draw a random sample of catalogue texts for a translator to read.

Keys come from both catalogue trees (pages/src/i18n/<lang>.json and
pages/src/values/messages.<lang>.json); a key whose text is the same in every
language (a placeholder alone, a symbol) is left out, since there is nothing to
judge. Each language gets its own sample, drawn from the seed and its name, so
a round can be drawn again exactly.

A round that must not draw keys already read (named by a review or an issue, or drawn
in an earlier sample) lists them in files, one key a line, "#" starting a comment; a
line "fr key" leaves the key out of that language's sample only.

  python3 tools/i18n-sample/sample.py --seed S [--count 60] [--lang fr ...] [--exclude FILE ...]
"""
import argparse
import json
import random
from pathlib import Path

LANGUAGES = ["de", "el", "es", "fr", "it", "ja", "pl", "pt-BR"]
PAGES = Path(__file__).resolve().parents[2] / "pages" / "src"


def flat(tree, prefix=""):
    out = {}
    for key, value in tree.items():
        if isinstance(value, dict):
            out.update(flat(value, f"{prefix}{key}."))
        else:
            out[prefix + key] = value
    return out


def texts(lang):
    out = flat(json.loads((PAGES / "i18n" / f"{lang}.json").read_text()))
    out.update(flat(json.loads((PAGES / "values" / f"messages.{lang}.json").read_text())))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", required=True)
    parser.add_argument("--count", type=int, default=60)
    parser.add_argument("--lang", nargs="*", default=LANGUAGES)
    parser.add_argument("--exclude", nargs="*", default=[], type=Path)
    args = parser.parse_args()
    lines = [line.split("#")[0].split() for path in args.exclude for line in path.read_text().splitlines()]
    left_out = {words[0] for words in lines if len(words) == 1}
    left_out_of = {lang: {words[1] for words in lines if len(words) == 2 and words[0] == lang} for lang in LANGUAGES}
    english = texts("en")
    every = {lang: texts(lang) for lang in LANGUAGES}
    keys = sorted(k for k in english if len({every[l].get(k) for l in LANGUAGES} | {english[k]}) > 1 and k not in left_out)
    for lang in args.lang:
        pool = [k for k in keys if k not in left_out_of[lang]]
        picked = random.Random(f"{args.seed}:{lang}").sample(pool, args.count)
        print(f"## {lang}")
        for n, key in enumerate(picked, 1):
            print(f"{n}. {key}\n   en: {english[key]}\n   {lang}: {every[lang][key]}")
        print()


if __name__ == "__main__":
    main()
