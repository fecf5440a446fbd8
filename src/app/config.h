// Fixed configuration: product constants, places of the data folder and the factory tables
// (roles, permissions, dictionary categories, table labels, customer entry points, the
// organisation settings' defaults). Everything here is read-only after load_paths().
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <utility>

namespace config {

using namespace Qt::Literals::StringLiterals;

// ---- product constants ----
inline const QString APP_NAME = u"Lumeris"_s;
inline const QString APP_VERSION = u"1.0.0"_s;
// Doubles as the org_name default in SETTINGS_DEFAULTS. It must stay above that list, because
// inline variables are initialised in the order they are defined.
inline const QString ORG_NAME = u"皮肤医学中心"_s;
inline const QString COMPANY_NAME = u"Corvanta"_s;
inline const QString COMPANY_SITE = u"www.corvanta.example"_s;
// The same address as COMPANY_SITE with the scheme in front, which a URL parser needs to see a
// host instead of a relative path. The two are typed separately, so change them together.
inline const QString COMPANY_SITE_URL = u"https://www.corvanta.example"_s;
inline constexpr int COMPANY_SINCE = 2024;
inline const QString FONT = u"Microsoft YaHei UI"_s;
inline const QString FONT_FALLBACK = u"Microsoft YaHei"_s;

// "© 2024–2026 Corvanta 版权所有"; a single year when the span is one year.
QString rights_line(int current_year);

// ---- places ----
// Resolves the base folder (installed copy: the executable's folder if writable, else the
// per-user folder; development build: the source tree) and creates the four data folders.
// A non-empty base_dir (tests, tools) is used as it is.
void load_paths(const QString& base_dir = {});
bool paths_loaded();
QString resolve_base_dir();
// The installed-copy rule on its own: `exe_dir` if a ".write_probe" can be created there,
// else LOCALAPPDATA (or the home folder) joined with APP_NAME.
QString installed_base_dir(const QString& exe_dir);

// The folders are functions, unlike the constants above, because their values are known only once
// load_paths() has run. An initialiser of a global variable runs too early to read them.
const QString& BASE_DIR();
const QString& DATA_DIR();
const QString& MEDIA_DIR();
const QString& EXPORT_DIR();
const QString& SIGN_DIR();
const QString& DB_PATH();
const QString& BACKUP_DIR(); // created only when first needed

// The form in which two paths compare: case-blind on Windows, as its file system is.
QString path_key(const QString& path);

// Whether `path` lies inside `folder` once "..", symbolic links and linked folders are resolved
// on both (case-blind on Windows). A stored path is read or deleted only when this holds.
bool inside_folder(const QString& folder, const QString& path);

// ---- seeded accounts ----
struct SeedAccount {
    QString username;
    // A key from ROLES, which need not equal the username: the account "front" has the role
    // "reception". A key unknown to ROLE_PERMISSIONS() would leave the account without rights.
    QString role;
    QString real_name;
    // The demo staff rows pass QString() here, which is null as well as empty, so test it with
    // isEmpty() when only the lack of a number matters.
    QString phone;
    QString initial_password; // documented in the README, never shown in the UI
};
// Rows fill SeedAccount by position. As its members are all QString, a new member in the middle or
// two swapped values would still compile and put text in the wrong place.
inline const QList<SeedAccount> SEED_ACCOUNTS = {
    {u"admin"_s, u"admin"_s, u"系统管理员"_s, u"13800000000"_s, u"admin123"_s},
    {u"doctor"_s, u"doctor"_s, u"林医生"_s, u"13800000001"_s, u"doctor123"_s},
    {u"nurse"_s, u"nurse"_s, u"周护士"_s, u"13800000002"_s, u"nurse123"_s},
    {u"front"_s, u"reception"_s, u"陈前台"_s, u"13800000003"_s, u"front123"_s},
};
// Further staff accounts the demo generator adds (lumeris-demo); documented like the above.
inline const QList<SeedAccount> DEMO_STAFF_ACCOUNTS = {
    {u"wang"_s, u"doctor"_s, u"王医生"_s, QString(), u"wang123"_s},
    {u"liu"_s, u"nurse"_s, u"刘护士"_s, QString(), u"liu123"_s},
};

// ---- roles and permissions ----
using KeyLabel = std::pair<QString, QString>;

// A list and not a hash, so the roles keep this order. The first text of a pair is the key that
// accounts carry, the second is for display only. Neither account list above uses "readonly".
inline const QList<KeyLabel> ROLES = {
    {u"admin"_s, u"系统管理员"_s},  {u"doctor"_s, u"医生"_s},
    {u"nurse"_s, u"护士/治疗师"_s}, {u"reception"_s, u"前台/咨询"_s},
    {u"readonly"_s, u"只读访客"_s},
};

// The rights a role can hold. Code names a right only through these constants, so a misspelt
// right does not compile; its key is the text the "权限不足" box names.
enum class Permission {
    // Values count up from 0 in this order, and PERMISSIONS below follows the same order:
    // BALANCE_CORRECT is 21 here and sits at index 21 there. The compiler does not check the
    // match, so a new right needs an enumerator and a row, both at the same place.
    PATIENT_VIEW,
    PATIENT_CREATE,
    PATIENT_EDIT,
    PATIENT_DELETE,
    TREATMENT_VIEW,
    TREATMENT_CREATE,
    TREATMENT_EDIT,
    MEDIA_VIEW,
    MEDIA_UPLOAD,
    MEDIA_DELETE,
    FOLLOWUP_VIEW,
    FOLLOWUP_MANAGE,
    STATS_VIEW,
    // Consents have a single right, whereas patients, treatments, media, follow-ups and
    // appointments split viewing from changing.
    CONSENT_MANAGE,
    BALANCE_VIEW,
    // The ledger kinds below include a QString that is also called BALANCE_RECHARGE, and the same
    // holds for BALANCE_DEDUCT. The names can share the namespace only because this enum is
    // scoped; a plain enum would not compile.
    BALANCE_RECHARGE,
    BALANCE_DEDUCT,
    USER_MANAGE,
    AUDIT_VIEW,
    SETTINGS_MANAGE,
    DICT_MANAGE,
    // One right covers two ledger kinds, BALANCE_REVERSE and BALANCE_REFUND, as its label in
    // PERMISSIONS says. Neither can be granted without the other.
    BALANCE_CORRECT,
    APPOINTMENT_VIEW,
    APPOINTMENT_MANAGE,
};

// Ties the value that code checks to the two texts people see. PERMISSIONS fills it by position,
// and since key and label are both QString, swapping them would go unnoticed by the compiler.
struct PermissionInfo {
    Permission permission;
    // The enumerator in lower case with its underscore turned into a dot, so PATIENT_VIEW becomes
    // "patient.view". The texts are typed by hand, so a new row has to keep to this pattern
    // itself.
    QString key;
    QString label;
};

// Every right in its order, with its key and label.
inline const QList<PermissionInfo> PERMISSIONS = {
    {Permission::PATIENT_VIEW, u"patient.view"_s, u"查看患者档案"_s},
    {Permission::PATIENT_CREATE, u"patient.create"_s, u"新建患者档案"_s},
    {Permission::PATIENT_EDIT, u"patient.edit"_s, u"编辑患者档案"_s},
    {Permission::PATIENT_DELETE, u"patient.delete"_s, u"删除患者档案"_s},
    {Permission::TREATMENT_VIEW, u"treatment.view"_s, u"查看治疗记录"_s},
    {Permission::TREATMENT_CREATE, u"treatment.create"_s, u"新增治疗记录"_s},
    {Permission::TREATMENT_EDIT, u"treatment.edit"_s, u"编辑治疗记录"_s},
    {Permission::MEDIA_VIEW, u"media.view"_s, u"查看影像资料"_s},
    {Permission::MEDIA_UPLOAD, u"media.upload"_s, u"上传影像资料"_s},
    {Permission::MEDIA_DELETE, u"media.delete"_s, u"删除影像资料"_s},
    {Permission::FOLLOWUP_VIEW, u"followup.view"_s, u"查看随访计划"_s},
    {Permission::FOLLOWUP_MANAGE, u"followup.manage"_s, u"管理随访计划"_s},
    {Permission::STATS_VIEW, u"stats.view"_s, u"查看统计报表"_s},
    {Permission::CONSENT_MANAGE, u"consent.manage"_s, u"管理知情同意书"_s},
    {Permission::BALANCE_VIEW, u"balance.view"_s, u"查看患者储值"_s},
    {Permission::BALANCE_RECHARGE, u"balance.recharge"_s, u"患者储值充值"_s},
    {Permission::BALANCE_DEDUCT, u"balance.deduct"_s, u"治疗费用划扣"_s},
    {Permission::USER_MANAGE, u"user.manage"_s, u"用户与权限管理"_s},
    {Permission::AUDIT_VIEW, u"audit.view"_s, u"查看操作留痕"_s},
    {Permission::SETTINGS_MANAGE, u"settings.manage"_s, u"系统设置"_s},
    {Permission::DICT_MANAGE, u"dict.manage"_s, u"维护数据字典"_s},
    {Permission::BALANCE_CORRECT, u"balance.correct"_s, u"储值冲正与退款"_s},
    {Permission::APPOINTMENT_VIEW, u"appointment.view"_s, u"查看预约日程"_s},
    {Permission::APPOINTMENT_MANAGE, u"appointment.manage"_s, u"管理预约日程"_s},
};

// Role key -> rights. A role not listed holds nothing.
const QHash<QString, QSet<Permission>>& ROLE_PERMISSIONS();
// Whether `role` holds `permission`.
bool role_can(const QString& role, Permission permission);
// Label of a role key, or the key itself when it has none.
QString role_label(const QString& role);
QString permission_key(Permission permission);
QString permission_label(Permission permission);

// ---- ledger kinds ----
inline const QString BALANCE_RECHARGE = u"充值"_s;
// The kinds are plain texts and not enum values. Once ledger rows hold them, a new wording would
// no longer equal the kind in older rows.
inline const QString BALANCE_DEDUCT = u"划扣"_s;
// A reversal undoes one earlier row (same amount, opposite effect, linked by reverses_id); a
// refund pays stored value back to the patient.
inline const QString BALANCE_REVERSE = u"冲正"_s;
// Kept apart from a deduction, although both lower the stored value: a deduction pays for
// treatment, while here the money goes back to the patient.
inline const QString BALANCE_REFUND = u"退款"_s;

// ---- dictionary ----
inline const QStringList GENDERS = {u"男"_s, u"女"_s, u"未知"_s};
// The option lists from here on feed the last member of the DICT_CATEGORIES rows. They have to be
// defined above that table, or it would copy lists that are not yet initialised.
inline const QStringList VISIT_TYPES = {u"初诊"_s, u"复诊"_s};
inline const QStringList DEPARTMENTS = {u"皮肤科"_s};
// Says at which stage an item was made and belongs to media.category, while MEDIA_TYPES says what
// the item is and belongs to media.media_type. A lab report can therefore be 检测报告 in the one and
// 报告 in the other.
inline const QStringList MEDIA_CATEGORIES = {u"术前"_s, u"术中"_s, u"术后"_s, u"复诊"_s,
                                             u"检测报告"_s};
inline const QStringList MEDIA_TYPES = {u"照片"_s, u"报告"_s};
inline const QStringList SOURCE_CHANNELS = {u"美团"_s,     u"大众点评"_s,   u"抖音"_s,
                                            u"小红书"_s,   u"老客转介绍"_s, u"到店自然客"_s,
                                            u"私域微信"_s, u"线下活动"_s,   u"其他"_s};
// The three and six months are part of the option text itself. Altering a limit makes a new value
// that no longer equals the one already stored on patients.
inline const QStringList CUSTOMER_TYPES = {
    u"新客"_s,    u"体验客"_s, u"老客"_s, u"沉睡客户(3个月未到店)"_s, u"流失客户(6个月未到店)"_s,
    u"高复购客"_s};
inline const QStringList BUDGET_LEVELS = {u"低预算"_s, u"中等预算"_s, u"高预算"_s,
                                          u"VIP/储值客户"_s};
inline const QStringList CONSUME_HABITS = {u"单次体验型"_s, u"项目打包型"_s, u"年卡客户"_s,
                                           u"只做低价引流款"_s, u"愿意做联合治疗"_s};
// Describes the habit of a patient and is kept in patients.pay_method. The way a single top-up was
// paid is a different matter: that comes from PAYMENT_CHANNELS and goes to balance_logs.method.
inline const QStringList PAY_METHODS = {u"储值客户"_s, u"单次现金/线上团购"_s, u"分期客户"_s};
inline const QStringList PAYMENT_CHANNELS = {u"微信"_s,         u"支付宝"_s,   u"现金"_s,
                                             u"银行卡 / POS"_s, u"对公转账"_s, u"医保 / 商保结算"_s,
                                             u"其他"_s};
inline const QStringList SKIN_TYPES = {u"干性"_s, u"油性"_s, u"中性"_s, u"混合性"_s, u"敏感性"_s};
inline const QStringList SKIN_ISSUES = {
    u"色素沉着"_s, u"痤疮/痘印"_s, u"毛孔粗大"_s, u"皱纹/松弛"_s,  u"色斑"_s,
    u"敏感泛红"_s, u"脱发/毛发"_s, u"瘢痕"_s,     u"血管性问题"_s, u"其他"_s};
inline const QStringList TREATMENT_CATEGORIES = {u"激光光电"_s, u"注射填充"_s, u"皮肤护理"_s,
                                                 u"手术类"_s, u"其他"_s};
inline const QStringList TREATMENT_PROJECTS = {
    u"光子嫩肤"_s,   u"皮秒祛斑"_s, u"调Q祛斑"_s,  u"点阵激光"_s,   u"超皮秒"_s,
    u"热玛吉"_s,     u"超声炮"_s,   u"黄金微针"_s, u"水光针"_s,     u"肉毒素除皱"_s,
    u"玻尿酸填充"_s, u"少女针"_s,   u"果酸焕肤"_s, u"小气泡清洁"_s, u"光子脱毛"_s};
inline const QStringList DIAGNOSES = {
    u"寻常痤疮（中度）"_s, u"黄褐斑"_s,       u"敏感性皮肤 / 毛细血管扩张"_s,
    u"雄激素性脱发"_s,     u"面部皮肤松弛"_s, u"炎症后色素沉着"_s,
    u"毛孔粗大"_s,         u"萎缩性瘢痕"_s,   u"面部毛细血管扩张"_s,
    u"皮肤屏障受损"_s};
inline const QStringList BODY_PARTS = {
    u"全面部"_s,     u"面颊部"_s, u"瘢痕区"_s, u"颧部"_s,          u"面部色斑区"_s,
    u"颈部横行纹"_s, u"苹果肌"_s, u"鱼尾纹"_s, u"中下面部+颈部"_s, u"小腿"_s,
    u"痤疮瘢痕区"_s, u"额颞部"_s, u"下颌缘"_s, u"中下面部"_s,      u"太阳穴"_s,
    u"头顶部"_s,     u"额纹"_s,   u"额部"_s,   u"唇部"_s,          u"面部"_s,
    u"双上肢"_s,     u"眉间纹"_s, u"颈部"_s,   u"鼻唇沟"_s,        u"双侧腋下"_s};
// Each of these sites is also in BODY_PARTS, yet the two lists serve separate columns,
// treatments.injection_site and treatments.body_part. Renaming a site in one list leaves the other
// as it was.
inline const QStringList INJECTION_SITES = {
    u"全面部"_s, u"瘢痕区"_s, u"颈部横行纹"_s, u"额纹"_s,   u"下颌缘"_s, u"头顶部"_s, u"面颊部"_s,
    u"鼻唇沟"_s, u"额颞部"_s, u"太阳穴"_s,     u"眉间纹"_s, u"苹果肌"_s, u"鱼尾纹"_s};
inline const QStringList DEVICE_MODELS = {
    u"超微小气泡"_s,   u"PicoWay"_s,  u"810nm 半导体"_s, u"Q 开关 Nd:YAG"_s,
    u"射频微针"_s,     u"毛发镜"_s,   u"Intracel"_s,     u"PicoSure"_s,
    u"Thermage FLX"_s, u"铒激光"_s,   u"BBL"_s,          u"LED 光疗仪"_s,
    u"Ultherapy"_s,    u"CO₂ 点阵"_s, u"M22"_s,          u"AOPT"_s};
// Mixes three quantities: wavelengths in nm, depths in mm such as "1.5mm", and a radio frequency
// in MHz. Code must treat an entry as text and cannot take its leading number as a wavelength.
inline const QStringList TREAT_WAVELENGTHS = {
    u"1064nm"_s, u"1.5mm"_s, u"2940nm"_s,     u"755nm"_s, u"810nm"_s,     u"射频 6.78MHz"_s,
    u"2.0mm"_s,  u"560nm"_s, u"633nm 红光"_s, u"3.0mm"_s, u"532nm"_s,     u"590nm"_s,
    u"640nm"_s,  u"785nm"_s, u"10600nm"_s,    u"4.5mm"_s, u"415nm 蓝光"_s};
// Units differ from entry to entry (J/cm², J, W), and "3.0", "3.5" and "4.0" have none. The
// numbers cannot be compared or added across entries: "20J", "20W" and "20 J/cm²" are three
// different settings.
inline const QStringList TREAT_ENERGIES = {u"1.6 J/cm²"_s, u"15W"_s,       u"12W"_s,       u"25W"_s,
                                           u"1.2 J/cm²"_s, u"1.4 J/cm²"_s, u"2.5 J/cm²"_s, u"20J"_s,
                                           u"24 J/cm²"_s,  u"0.6J"_s,      u"18J"_s,       u"20W"_s,
                                           u"16J"_s,       u"2.0 J/cm²"_s, u"20 J/cm²"_s,  u"3.0"_s,
                                           u"3.5"_s,       u"4.0"_s,       u"0.8J"_s};
// Bare numbers held as text; that they are minutes is said only in the hint of treat_duration. The
// list is not sorted, as 20 stands before 15.
inline const QStringList TREAT_DURATIONS = {u"20"_s, u"15"_s, u"30"_s, u"25"_s, u"10"_s,
                                            u"40"_s, u"35"_s, u"45"_s, u"55"_s, u"60"_s};
inline const QStringList PRODUCT_BRANDS = {
    u"曲安奈德"_s, u"嗨体"_s,   u"Ellansé"_s, u"保妥适"_s,     u"芯丝翠"_s, u"伊婉"_s,
    u"菲洛嘉"_s,   u"润百颜"_s, u"衡力"_s,    u"乔雅登雅致"_s, u"瑞蓝"_s};
// Holds volumes in ml, units (U) and percentages, so "20U" and "20%" are unrelated values in spite
// of the equal number.
inline const QStringList TREAT_DOSAGES = {u"1.0ml"_s, u"0.5ml"_s, u"1.5ml"_s, u"3.0ml"_s, u"20U"_s,
                                          u"2.5ml"_s, u"30U"_s,   u"35%"_s,   u"20%"_s};
// By the hint of intraop_reaction, the quality page finds adverse reactions through these standard
// descriptions. Check what that page looks for before rewording an entry.
inline const QStringList INTRAOP_REACTIONS = {
    u"轻微刺痛，可耐受"_s, u"无明显不适"_s,         u"局部泛红"_s,
    u"耐受良好"_s,         u"轻微灼热感"_s,         u"出现散在小水疱"_s,
    u"局部出血点较多"_s,   u"治疗后色素异常加深"_s, u"局部明显红肿伴灼痛"_s};
// Used for quality monitoring in the same way as the reactions above, so the wording of an entry
// matters beyond its display.
inline const QStringList POSTOP_STATUSES = {u"轻微水肿，数小时消退"_s,   u"局部微红，无破损"_s,
                                            u"皮肤状态平稳，无特殊"_s,   u"局部轻微红斑"_s,
                                            u"水疱形成，局部疼痛明显"_s, u"点状出血伴瘀斑"_s,
                                            u"治疗区色素沉着加重"_s,     u"片状红斑伴轻度水肿"_s};
// The entry 无 is a recorded answer, "no dressing", and differs from a field that was left empty.
inline const QStringList DRESSINGS = {u"医用无菌敷料"_s, u"冷敷贴 20 分钟"_s, u"无"_s,
                                      u"医用修复面膜"_s};
// Each node but the last names a distance from the treatment, from one day to six months. 自定义
// names none, so a due date cannot be derived from it.
inline const QStringList FOLLOWUP_NODES = {u"术后1天"_s,   u"术后3天"_s,   u"术后7天"_s,
                                           u"术后1个月"_s, u"术后3个月"_s, u"术后6个月"_s,
                                           u"自定义"_s};
inline const QStringList FOLLOWUP_METHODS = {u"电话"_s, u"微信"_s, u"短信"_s, u"到店复查"_s};
// Order matters: by the hint of followup_status, a new follow-up takes the first option. 待随访 has
// to stay in front, or new records would start in another state.
inline const QStringList FOLLOWUP_STATUS = {u"待随访"_s, u"已完成"_s, u"已失联"_s, u"已取消"_s};
inline const QStringList APPOINTMENT_ROOMS = {u"治疗室1"_s, u"治疗室2"_s, u"激光室"_s};
inline const QStringList ANNOUNCE_CHANNELS = {u"微信公众号"_s, u"企业微信私域"_s, u"短信"_s,
                                              u"朋友圈广告"_s, u"到店物料"_s};
inline const QStringList ANNOUNCE_STATUS = {u"草稿"_s, u"已发布"_s, u"已结束"_s};
// Names the database column that holds a category's chosen values. The link lets a category be
// shown with its place and tells where a stored value would be found.
struct DictUsage {
    // Should be a key of TABLE_LABELS, as the tables used below are. Otherwise table_label() falls
    // back to the raw table name, and that is what a user would read.
    QString table;
    // Cannot be derived from the category key: media_category is stored in media.category,
    // treat_energy in treatments.energy and payment_channel in balance_logs.method.
    QString column;
};

// One dictionary category with its display texts, storage place and factory options. Rows fill it
// by position, so a new member belongs at the end unless every row is changed too.
struct DictMeta {
    // Has to be unique, since find_category() returns a single record for a key.
    QString key;
    QString name;
    // Must equal an entry of DICT_GROUP_ORDER character for character. A group missing from that
    // list has no place in the order.
    QString group;
    DictUsage usage; // empty table: no usage
    QString hint;
    // QStringList is implicitly shared, so a row refers to the same data as the constant above and
    // costs no second copy of the texts.
    QStringList defaults;
};

// Rows stand group by group in the sequence of DICT_GROUP_ORDER, and dict_categories() hands them
// out in this order. A new category needs its option list above, a unique key, a known group and a
// table that has a label.
inline const QList<DictMeta> DICT_CATEGORIES = {
    {u"gender"_s,
     u"性别"_s,
     u"基础信息"_s,
     {u"patients"_s, u"gender"_s},
     u"身份证解析会写入男 / 女"_s,
     GENDERS},
    {u"visit_type"_s,
     u"就诊类型"_s,
     u"基础信息"_s,
     {u"visits"_s, u"visit_type"_s},
     u"新增治疗时可自动登记就诊记录"_s,
     VISIT_TYPES},
    {u"department"_s,
     u"就诊科室"_s,
     u"基础信息"_s,
     {u"visits"_s, u"department"_s},
     u"多科室/多门店时可在此扩展"_s,
     DEPARTMENTS},
    {u"media_category"_s,
     u"影像分类"_s,
     u"基础信息"_s,
     {u"media"_s, u"category"_s},
     u"术前 / 术后照片归档分类"_s,
     MEDIA_CATEGORIES},
    {u"media_type"_s,
     u"资料类型"_s,
     u"基础信息"_s,
     {u"media"_s, u"media_type"_s},
     u"照片 / 检测报告等影像资料类型"_s,
     MEDIA_TYPES},
    {u"source_channel"_s,
     u"来源渠道"_s,
     u"患者标签"_s,
     {u"patients"_s, u"source_channel"_s},
     u"客户到店渠道，用于渠道效果统计"_s,
     SOURCE_CHANNELS},
    {u"customer_type"_s,
     u"客户类型"_s,
     u"患者标签"_s,
     {u"patients"_s, u"customer_type"_s},
     u"用于客户分层与复购管理"_s,
     CUSTOMER_TYPES},
    {u"budget_level"_s,
     u"消费潜力"_s,
     u"患者标签"_s,
     {u"patients"_s, u"budget_level"_s},
     u"用于消费能力分群"_s,
     BUDGET_LEVELS},
    {u"consume_habit"_s,
     u"消费习惯"_s,
     u"患者标签"_s,
     {u"patients"_s, u"consume_habit"_s},
     u"用于推荐匹配的项目组合"_s,
     CONSUME_HABITS},
    {u"pay_method"_s,
     u"支付方式"_s,
     u"患者标签"_s,
     {u"patients"_s, u"pay_method"_s},
     u"用于收款方式统计"_s,
     PAY_METHODS},
    {u"payment_channel"_s,
     u"收款渠道"_s,
     u"患者标签"_s,
     {u"balance_logs"_s, u"method"_s},
     u"储值充值时钱实际从哪进来；治疗划扣走的是账户余额，不填渠道"_s,
     PAYMENT_CHANNELS},
    {u"skin_type"_s,
     u"皮肤类型"_s,
     u"患者标签"_s,
     {u"patients"_s, u"skin_type"_s},
     u"菲茨帕特里克分型可自行补充"_s,
     SKIN_TYPES},
    {u"skin_issue"_s,
     u"皮肤问题"_s,
     u"患者标签"_s,
     {u"patients"_s, u"skin_issue"_s},
     u"主诉与诊断常用分类"_s,
     SKIN_ISSUES},
    {u"treatment_category"_s,
     u"项目类别"_s,
     u"诊疗字典"_s,
     {u"treatments"_s, u"category"_s},
     u"治疗记录一级分类"_s,
     TREATMENT_CATEGORIES},
    {u"treatment_project"_s,
     u"治疗项目"_s,
     u"诊疗字典"_s,
     {u"treatments"_s, u"project_name"_s},
     u"具体项目名称，可自由增删"_s,
     TREATMENT_PROJECTS},
    {u"diagnosis"_s,
     u"诊断结论"_s,
     u"诊疗字典"_s,
     {u"visits"_s, u"diagnosis"_s},
     u"就诊诊断，是病种统计的口径来源"_s,
     DIAGNOSES},
    {u"body_part"_s,
     u"治疗部位"_s,
     u"诊疗字典"_s,
     {u"treatments"_s, u"body_part"_s},
     u"光电/护理类项目的治疗部位"_s,
     BODY_PARTS},
    {u"injection_site"_s,
     u"注射部位"_s,
     u"诊疗字典"_s,
     {u"treatments"_s, u"injection_site"_s},
     u"注射填充类项目的注射部位"_s,
     INJECTION_SITES},
    {u"device_model"_s,
     u"仪器设备"_s,
     u"诊疗字典"_s,
     {u"treatments"_s, u"device_model"_s},
     u"用于设备使用率与效益分析"_s,
     DEVICE_MODELS},
    {u"treat_wavelength"_s,
     u"治疗波长"_s,
     u"诊疗字典"_s,
     {u"treatments"_s, u"wavelength"_s},
     u"波长或治疗深度，含射频频率"_s,
     TREAT_WAVELENGTHS},
    {u"treat_energy"_s,
     u"能量参数"_s,
     u"诊疗字典"_s,
     {u"treatments"_s, u"energy"_s},
     u"能量密度 / 功率，数值可编辑输入"_s,
     TREAT_ENERGIES},
    {u"treat_duration"_s,
     u"治疗时长"_s,
     u"诊疗字典"_s,
     {u"treatments"_s, u"duration"_s},
     u"单位分钟，用于排程与工时统计"_s,
     TREAT_DURATIONS},
    {u"product_brand"_s,
     u"产品品牌"_s,
     u"诊疗字典"_s,
     {u"treatments"_s, u"product_brand"_s},
     u"药械产品品牌，配合批号做溯源"_s,
     PRODUCT_BRANDS},
    {u"treat_dosage"_s,
     u"注射剂量"_s,
     u"诊疗字典"_s,
     {u"treatments"_s, u"dosage"_s},
     u"注射/刷酸用量，数值可编辑输入"_s,
     TREAT_DOSAGES},
    {u"intraop_reaction"_s,
     u"术中反应"_s,
     u"诊疗字典"_s,
     {u"treatments"_s, u"intraop_reaction"_s},
     u"标准描述便于「诊疗质量」页自动抓取不良反应"_s,
     INTRAOP_REACTIONS},
    {u"postop_status"_s,
     u"术后状态"_s,
     u"诊疗字典"_s,
     {u"treatments"_s, u"postop_status"_s},
     u"术后即刻状态，同上用于质量监控"_s,
     POSTOP_STATUSES},
    {u"dressing"_s,
     u"敷料处理"_s,
     u"诊疗字典"_s,
     {u"treatments"_s, u"dressing"_s},
     u"术后即刻敷料与冷敷处理方式"_s,
     DRESSINGS},
    {u"appointment_room"_s,
     u"预约诊室/设备"_s,
     u"诊疗字典"_s,
     {u"appointments"_s, u"room"_s},
     u"预约日程按诊室或设备排班"_s,
     APPOINTMENT_ROOMS},
    {u"followup_node"_s,
     u"随访节点"_s,
     u"随访字典"_s,
     {u"followups"_s, u"node_name"_s},
     u"治疗随访时间节点"_s,
     FOLLOWUP_NODES},
    {u"followup_method"_s,
     u"随访方式"_s,
     u"随访字典"_s,
     {u"followups"_s, u"method"_s},
     u"触达方式"_s,
     FOLLOWUP_METHODS},
    {u"followup_status"_s,
     u"随访状态"_s,
     u"随访字典"_s,
     {u"followups"_s, u"status"_s},
     u"新建随访记录默认为第一个选项"_s,
     FOLLOWUP_STATUS},
    {u"announce_channel"_s,
     u"推送渠道"_s,
     u"推送字典"_s,
     {u"announcements"_s, u"channel"_s},
     u"活动与科普的触达渠道"_s,
     ANNOUNCE_CHANNELS},
    {u"announce_status"_s,
     u"推送状态"_s,
     u"推送字典"_s,
     {u"announcements"_s, u"status"_s},
     u"推送计划流转状态"_s,
     ANNOUNCE_STATUS},
};

// Repeats the group texts of DICT_CATEGORIES, as nothing links the two but equal text. Rename a
// group in both places.
inline const QStringList DICT_GROUP_ORDER = {u"基础信息"_s, u"患者标签"_s, u"诊疗字典"_s,
                                             u"随访字典"_s, u"推送字典"_s};

// A fresh copy of every category record, in the order of DICT_CATEGORIES.
QList<DictMeta> dict_categories();
// The category record of a key, or nullptr.
const DictMeta* find_category(const QString& key);
// "患者档案 · 来源渠道"; empty for a record without usage.
QString dict_location(const DictMeta& meta);

// Supplies the first half of a dictionary location: source_channel is used in "patients", which
// gives 患者档案, followed by its own name 来源渠道. The table "consents" is listed although no category
// refers to it.
inline const QList<KeyLabel> TABLE_LABELS = {
    {u"patients"_s, u"患者档案"_s},     {u"visits"_s, u"就诊记录"_s},
    {u"treatments"_s, u"治疗记录"_s},   {u"media"_s, u"影像资料"_s},
    {u"followups"_s, u"随访计划"_s},    {u"announcements"_s, u"活动推送"_s},
    {u"consents"_s, u"知情同意书"_s},   {u"balance_logs"_s, u"储值流水"_s},
    {u"appointments"_s, u"预约日程"_s},
};
// Display name of a table, or the table name itself.
QString table_label(const QString& table);

// Borrows KeyLabel for a title and its description. Unlike in ROLES or TABLE_LABELS, the first
// text is itself meant for display and is no lookup key.
inline const QList<KeyLabel> CUSTOMER_ENTRY_POINTS = {
    {u"在线预约"_s, u"小程序/公众号预约，同步到本地预约看板"_s},
    {u"缴费记录"_s, u"对接收银/微信支付，患者端查询缴费明细"_s},
    {u"治疗查询"_s, u"患者端查看治疗项目、次数与剩余疗程"_s},
    {u"个人档案"_s, u"患者端查看本人基础信息与随访提醒"_s},
    {u"商城/护理品"_s, u"术后修复产品在线购买与到店自提"_s},
    {u"科普推送"_s, u"按标签定向推送科普与活动"_s},
};

// ---- organisation settings ----
inline const QList<KeyLabel> SETTINGS_DEFAULTS = {
    {u"org_name"_s, ORG_NAME},     {u"org_subtitle"_s, u"Skin & Aesthetic Clinic"_s},
    {u"org_phone"_s, QString()},   {u"org_address"_s, QString()},
    {u"report_sign"_s, QString()},
};

// Fields of the organisation dialog, in order; every one is a one-line entry.
struct OrgField {
    // The setting that the entry edits. ORG_FIELDS uses the same five keys as SETTINGS_DEFAULTS,
    // so each field has a factory value; keep the two lists in step.
    QString key;
    QString label;
    // Set for org_name alone. Members with default values still allow rows to be filled by
    // position, provided that earlier members are not left out.
    bool required = false;
    int colspan = 1;
    // For report_sign the hint also states a rule: when it is left empty, the organisation name
    // signs the report.
    QString hint;
};
// The fields stand in the order of SETTINGS_DEFAULTS, but they are joined by key and not by
// position, so this list can be rearranged to change the dialog alone.
inline const QList<OrgField> ORG_FIELDS = {
    {u"org_name"_s, u"机构名称"_s, true, 2, u"显示在登录页、侧栏与所有报表抬头"_s},
    {u"org_subtitle"_s, u"英文名 / 副标题"_s, false, 2, u"显示在登录页品牌区第二行"_s},
    {u"org_phone"_s, u"联系电话"_s, false, 1, u"选填，打印在报表落款"_s},
    {u"org_address"_s, u"机构地址"_s, false, 2, u"选填，打印在报表落款"_s},
    {u"report_sign"_s, u"报表落款"_s, false, 2, u"报表页脚署名，留空则使用机构名称"_s},
};

} // namespace config
