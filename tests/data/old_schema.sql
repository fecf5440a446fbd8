-- A database written by an earlier version: no patients.balance, no treatments.doctor,
-- no ledger table, the legacy brand prefix and the removed text-logo setting.
CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT UNIQUE NOT NULL,
  password_hash TEXT NOT NULL, salt TEXT NOT NULL, real_name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'reception', phone TEXT, is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT, last_login TEXT);
CREATE TABLE patients (id INTEGER PRIMARY KEY AUTOINCREMENT, archive_no TEXT UNIQUE,
  name TEXT NOT NULL, gender TEXT, birth_date TEXT, age INTEGER, id_card TEXT, phone TEXT,
  hometown TEXT, address TEXT, emergency_contact TEXT, emergency_phone TEXT, past_history TEXT,
  allergy_history TEXT, remark TEXT, source_channel TEXT, customer_type TEXT, budget_level TEXT,
  consume_habit TEXT, pay_method TEXT, skin_type TEXT, skin_issue TEXT, project_needs TEXT,
  first_visit TEXT, last_visit TEXT, visit_count INTEGER NOT NULL DEFAULT 0, created_at TEXT,
  created_by TEXT, updated_at TEXT, updated_by TEXT);
CREATE TABLE visits (id INTEGER PRIMARY KEY AUTOINCREMENT,
  patient_id INTEGER NOT NULL REFERENCES patients(id) ON DELETE CASCADE, visit_date TEXT,
  visit_type TEXT, department TEXT, doctor TEXT, chief_complaint TEXT, diagnosis TEXT,
  advice TEXT, created_at TEXT, created_by TEXT);
CREATE TABLE treatments (id INTEGER PRIMARY KEY AUTOINCREMENT,
  patient_id INTEGER NOT NULL REFERENCES patients(id) ON DELETE CASCADE, visit_id INTEGER,
  treat_date TEXT, category TEXT, project_name TEXT, device_model TEXT, wavelength TEXT,
  energy TEXT, body_part TEXT, duration TEXT, intraop_reaction TEXT, postop_status TEXT,
  contraindication TEXT, operator TEXT, product_brand TEXT, batch_no TEXT, dosage TEXT,
  injection_site TEXT, medication TEXT, dressing TEXT, procedure_steps TEXT, disinfection TEXT,
  infection_control TEXT, pre_post_eval TEXT, cost REAL NOT NULL DEFAULT 0, notes TEXT,
  created_at TEXT, created_by TEXT);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT, updated_at TEXT);

INSERT INTO users (username, password_hash, salt, real_name, role, created_at)
  VALUES ('old_admin', 'x', 'y', '老管理员', 'admin', '2023-01-01 08:00:00');
INSERT INTO patients (archive_no, name, visit_count) VALUES ('P20230101001', '旧患者甲', 2);
INSERT INTO patients (archive_no, name, visit_count) VALUES ('P20230101002', '旧患者乙', 1);
INSERT INTO visits (patient_id, visit_date, doctor) VALUES (1, '2023-01-01', '王医生');
INSERT INTO visits (patient_id, visit_date, doctor) VALUES (2, '2023-01-02', '');
INSERT INTO treatments (patient_id, visit_id, treat_date, project_name) VALUES (1, 1, '2023-01-01', '光子嫩肤');
INSERT INTO treatments (patient_id, visit_id, treat_date, project_name) VALUES (2, 2, '2023-01-02', '水光针');
INSERT INTO treatments (patient_id, visit_id, treat_date, project_name) VALUES (1, 99, '2023-01-03', '热玛吉');
INSERT INTO treatments (patient_id, visit_id, treat_date, project_name) VALUES (1, NULL, '2023-01-04', '超声炮');
INSERT INTO settings (key, value) VALUES ('org_name', 'QV QV 皮肤医学中心');
INSERT INTO settings (key, value) VALUES ('report_sign', 'QV ');
INSERT INTO settings (key, value) VALUES ('org_phone', '');
INSERT INTO settings (key, value) VALUES ('logo_text', 'QV');
