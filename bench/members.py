#!/usr/bin/env python3
"""Writes timelines that carry large members that tracemap does not read.

Usage: members.py TIMELINE FOLDER [MEGABYTES]

Each file is TIMELINE with about MEGABYTES (100) more of one kind, in
FOLDER: an unknown member of the document (a list of numbers), of
otherData (a list of strings), of an event (an object of many keys), an
event's args with many unknown members, an event's args with one string
of that size (which the reader keeps, as it keeps every name), and
otherData's unseen with millions of names, each of them once
(unseen-distinct) or a few of them again and again (unseen-repeated). The
reader's peak memory on each, against the file's size, is what they are
for: members it never reads should take no room, and a list it reads no
more than the few names it keeps.
"""
import os
import sys


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as source:
        base = source.read()
    folder = sys.argv[2]
    size = int(sys.argv[3]) * 1000 * 1000 if len(sys.argv) == 4 else 100 * 1000 * 1000
    first_event = base.index("[", base.index('"traceEvents"')) + 1
    pid = base[base.index('"pid":', first_event) + 6:].split(",")[0].split("}")[0]

    # Before the names the list has, followed by a comma when it has any.
    unseen_at = base.index('"unseen":[') + len('"unseen":[')
    then = "" if base[unseen_at] == "]" else ","

    def names(listed):
        return ",".join(listed) + then

    def event(members):
        return '{"name":"process_name","ph":"M","pid":' + pid + ',"tid":0,' + members + "},"

    kinds = {
        "document": ("{", '"extra":[' + ",".join(["1"] * (size // 2)) + "],"),
        "other-data": ('"otherData":{', '"extra":[' + ",".join(['"a"'] * (size // 4)) + "],"),
        "event": (base[:first_event], event(
            '"extra":{' + ",".join(f'"k{k}":1' for k in range(size // 10)) +
            '},"args":{"name":"x"}')),
        "args": (base[:first_event], event(
            '"args":{' + ",".join(f'"u{k}":"v"' for k in range(size // 12)) +
            ',"name":"x"}')),
        "args-string": (base[:first_event], event('"args":{"name":"' + "x" * size + '"}')),
        "unseen-distinct": ('"unseen":[', names(f'"n{k}"' for k in range(size // 10))),
        "unseen-repeated": ('"unseen":[', names(['"task","master","sections"'] * (size // 27))),
    }
    for name, (where, added) in kinds.items():
        at = base.index(where) + len(where)
        with open(os.path.join(folder, name + ".json"), "w", encoding="utf-8") as out:
            out.write(base[:at] + added + base[at:])


main()
