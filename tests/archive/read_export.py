#!/usr/bin/python3
"""Reads an exported spreadsheet or CSV file with a real reader and prints it as JSON for the tests:
{"sheets": {name: [[cell, ...], ...]}, "bom": bool}. Dates come out as YYYY-MM-DD, numbers as
numbers, empty cells as null. Also the first sheet's frozen panes and filter range, and each sheet's
page set-up as a printer takes it: {"pages": {name: [orientation, paper, fit to pages wide, tall]}}.

    read_export.py FILE.xlsx | FILE.csv [DELIMITER]
"""
import csv
import datetime
import json
import sys

path = sys.argv[1]
out = {"sheets": {}}
if path.endswith(".xlsx"):
    import openpyxl

    book = openpyxl.load_workbook(path)
    for sheet in book.worksheets:
        rows = []
        for row in sheet.iter_rows(values_only=True):
            rows.append([v.date().isoformat() if isinstance(v, datetime.datetime) else v for v in row])
        out["sheets"][sheet.title] = rows
        setup = sheet.page_setup
        fits = sheet.sheet_properties.pageSetUpPr is not None and sheet.sheet_properties.pageSetUpPr.fitToPage
        # Fit to pages: absent counts are 1, as the file format has it.
        wide = (1 if setup.fitToWidth is None else setup.fitToWidth) if fits else None
        tall = (1 if setup.fitToHeight is None else setup.fitToHeight) if fits else None
        out.setdefault("pages", {})[sheet.title] = [setup.orientation, setup.paperSize, wide, tall]
    first = book.worksheets[0]
    out["freeze"] = first.freeze_panes
    out["filter"] = first.auto_filter.ref
    out["formats"] = [c.number_format for c in first[2]] if first.max_row >= 2 else []
else:
    raw = open(path, "rb").read()
    out["bom"] = raw.startswith(b"\xef\xbb\xbf")
    text = raw.decode("utf-8-sig")
    delimiter = sys.argv[2] if len(sys.argv) > 2 else ","
    out["sheets"]["csv"] = [row for row in csv.reader(text.splitlines(True), delimiter=delimiter)]
print(json.dumps(out, ensure_ascii=False))
