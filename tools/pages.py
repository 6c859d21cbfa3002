"""The pages of the project, for the tools that read them (readme_commands.py,
figures.py): README.md, then doc/*.md in the order of their names, as paths
relative to the source tree."""
import os

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def pages():
    doc = os.path.join(SOURCE, "doc")
    names = sorted(f for f in os.listdir(doc) if f.endswith(".md")) if os.path.isdir(doc) else []
    return ["README.md"] + [f"doc/{f}" for f in names]


def read(page):
    with open(os.path.join(SOURCE, page), encoding="utf-8") as f:
        return f.read()
