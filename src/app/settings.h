// The clinic's identity (name, subtitle, phone, address, report signature) from the
// settings table, behind one process-wide cache that falls back to the factory defaults.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace settings {

using Items = QList<std::pair<QString, QString>>;

Items all();
QString get(const QString& key, const QString& fallback = {});
QString org_name();
QString org_subtitle();
QString org_phone();
QString org_address();
QString report_sign();
QString contact_line();
// Writes the given pairs; returns the keys whose stored value changed, in the given order.
QStringList save(const Items& items);
// save() for the signed-in account: needs settings.manage (dao::require); when anything changed,
// the record "修改机构信息" (module "系统设置", target the first item's value, detail "变更 n 项")
// is written in the same transaction.
QStringList save_org(const Items& items);
void reload();

} // namespace settings
