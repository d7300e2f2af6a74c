#!/usr/bin/env python3
"""Checks JSON output of ipdns against the schemas in schema/.

validate_json.py SCHEMA_DIR KIND FILE...
KIND: trace (one trace document), lookup (one lookup document), events (one trace event a
line). Prints each problem with the file, the line and the path in the document; exit 1 on
any problem, 0 when every document and line is valid.
"""
import json
import pathlib
import sys

import jsonschema

SCHEMAS = {
    "trace": "ipdns-trace.schema.json",
    "lookup": "ipdns-lookup.schema.json",
    "events": "ipdns-trace-event.schema.json",
}


def validator(schema_dir, kind):
    store = {}
    for path in pathlib.Path(schema_dir).glob("*.schema.json"):
        schema = json.loads(path.read_text())
        store[schema["$id"]] = schema
    schema = json.loads((pathlib.Path(schema_dir) / SCHEMAS[kind]).read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    resolver = jsonschema.RefResolver.from_schema(schema, store=store)
    return jsonschema.Draft202012Validator(schema, resolver=resolver)


def problems(check, text, where):
    try:
        # Strict: NaN and Infinity are no JSON.
        value = json.loads(text, parse_constant=lambda name: (_ for _ in ()).throw(
            ValueError("not JSON: " + name)))
    except ValueError as error:
        return [f"{where}: not valid JSON: {error}"]
    return [f"{where}: {'/'.join(map(str, e.absolute_path)) or '(top)'}: {e.message}"
            for e in check.iter_errors(value)]


def main():
    if len(sys.argv) < 4 or sys.argv[2] not in SCHEMAS:
        print(__doc__, file=sys.stderr)
        return 2
    check = validator(sys.argv[1], sys.argv[2])
    found = []
    for name in sys.argv[3:]:
        text = pathlib.Path(name).read_bytes().decode("utf-8")
        if sys.argv[2] == "events":
            lines = text.split("\n")
            if lines[-1] != "" or len(lines) < 3:
                found.append(f"{name}: events must be whole lines, a start and an end at least")
            for number, line in enumerate(lines[:-1], 1):
                found += problems(check, line, f"{name}:{number}")
        else:
            found += problems(check, text, name)
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
