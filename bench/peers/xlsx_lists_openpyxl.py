#!/usr/bin/python3
"""Peer: the treatments and follow-ups XLSX exports written by openpyxl in write-only mode.

usage: xlsx_lists_openpyxl.py DB OUT_DIR

Every treatment (28 columns, the payment mark of its newest deduction) and every follow-up task
(12 columns, the urgency flag first) with a title row and a styled header row, column widths and
frozen panes like the program's exports; data cells carry no style (openpyxl's cheapest way).
Prints `name: value unit` lines: the rows (query and marks), the write, and the whole export.
"""
import datetime
import os
import sqlite3
import sys
import time

import openpyxl
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Font, PatternFill

TREATMENT_COLUMNS = [
    "t.treat_date", "p.name", "p.archive_no", "t.category", "t.project_name", "t.device_model",
    "t.wavelength", "t.energy", "t.body_part", "t.duration", "t.intraop_reaction",
    "t.postop_status", "t.contraindication", "t.doctor", "t.operator", "t.product_brand",
    "t.batch_no", "t.dosage", "t.injection_site", "t.medication", "t.dressing",
    "t.procedure_steps", "t.disinfection", "t.infection_control", "t.pre_post_eval", "t.cost",
    "t.id", "t.created_by"]
TREATMENT_WIDTHS = [11, 9, 11, 9, 13, 11, 8, 10, 9, 9, 16, 16, 16, 9, 10, 11, 12, 8, 10, 14, 11,
                    18, 13, 14, 18, 8, 12, 9]
FOLLOWUP_COLUMNS = ["f.status", "f.plan_date", "p.name", "p.phone", "f.node_name",
                    "f.project_name", "f.method", "f.status", "f.content", "f.result",
                    "f.completed_by", "f.completed_at"]
FOLLOWUP_WIDTHS = [12, 12, 10, 13, 11, 16, 8, 10, 40, 32, 10, 18]


def money(amount):
    return f"¥{amount:,.2f}"


def treatment_rows(con):
    paid = {}
    for tid, amount in con.execute("SELECT treatment_id, amount FROM balance_logs WHERE kind = "
                                   "'划扣' AND treatment_id IS NOT NULL ORDER BY id"):
        paid[tid] = amount
    rows = []
    mark = TREATMENT_COLUMNS.index("t.id")
    for row in con.execute(f"SELECT {', '.join(TREATMENT_COLUMNS)} FROM treatments t JOIN "
                           "patients p ON p.id = t.patient_id ORDER BY t.treat_date DESC, t.id DESC"):
        row = list(row)
        amount = paid.get(row[mark])
        row[mark] = "未扣" if amount is None else "已扣 " + money(amount)
        rows.append(row)
    return rows


def followup_rows(con, today):
    rows = []
    for row in con.execute(f"SELECT {', '.join(FOLLOWUP_COLUMNS)} FROM followups f JOIN "
                           "patients p ON p.id = f.patient_id ORDER BY f.plan_date, f.id DESC"):
        status, plan = (row[0] or "").strip(), (row[1] or "").strip()
        if status == "已完成":
            flag = "✓ 已完成"
        elif status in ("已失联", "已取消"):
            flag = "⊘ " + status
        elif status and status != "待随访":
            flag = "— " + status
        else:
            try:
                d = (datetime.date.fromisoformat(plan) - today).days
            except ValueError:
                d = None
            flag = ("— 待随访" if d is None or d > 3 else f"⚠ 逾期 {-d} 天" if d < 0
                    else "● 今日到期" if d == 0 else f"◔ {d} 天后")
        rows.append([flag] + ["" if v is None else v for v in row[2:]])
    return rows


def write(path, sheet, title, headers, widths, rows):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet(sheet)
    for i, width in enumerate(widths, 1):
        ws.column_dimensions[openpyxl.utils.get_column_letter(i)].width = width
    ws.freeze_panes = "A3"
    font, fill = Font(bold=True, size=11), PatternFill("solid", fgColor="FFE8F1FD")

    def styled(text):
        cell = WriteOnlyCell(ws, value=text)
        cell.font, cell.fill = font, fill
        return cell

    ws.append([styled(title)])
    ws.append([styled(h) for h in headers])
    for row in rows:
        ws.append(row)
    wb.save(path)


def run(name, db, out, read, sheet, title, widths):
    con = sqlite3.connect(db)
    t0 = time.perf_counter()
    rows = read(con)
    t1 = time.perf_counter()
    write(out, sheet, title, [f"c{i}" for i in range(len(widths))], widths, rows)
    t2 = time.perf_counter()
    con.close()
    print(f"openpyxl_{name}_rows: {t1 - t0:.3f} s ({len(rows)} rows)", flush=True)
    print(f"openpyxl_{name}_write: {t2 - t1:.3f} s", flush=True)
    print(f"openpyxl_{name}_total: {t2 - t0:.3f} s", flush=True)
    os.remove(out)


def main(db, out_dir):
    con = sqlite3.connect(db)
    last = con.execute("SELECT MAX(treat_date) FROM treatments").fetchone()[0] or "2026-12-20"
    con.close()
    today = datetime.date.fromisoformat(last)
    run("treatments", db, os.path.join(out_dir, "treatments.xlsx"), treatment_rows, "治疗记录",
        "治疗记录明细", TREATMENT_WIDTHS)
    run("followups", db, os.path.join(out_dir, "followups.xlsx"),
        lambda con: followup_rows(con, today), "随访计划", "随访计划与执行记录", FOLLOWUP_WIDTHS)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
