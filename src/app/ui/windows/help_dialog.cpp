#include "ui/windows/help_dialog.h"

#include "config.h"
#include "db.h"
#include "settings.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_kit.h"
#include "ui/windows/about_dialog.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString IDEO = u"\u3000"_s;

struct Line {
    QString text;
    bool muted = false;
    bool bold = false;
    int indent = 0;
};

void add_line(QWidget* parent, QVBoxLayout* body, const Line& line) {
    auto* label =
        theme::plain_label(parent, IDEO.repeated(line.indent) + line.text,
                           line.muted ? u"text_muted"_s : u"text"_s, theme::font(9, line.bold));
    label->setObjectName(u"helpLine"_s);
    label->setWordWrap(true);
    label->setMaximumWidth(680);
    body->addWidget(label);
}

// A tag (bold 9 on a coloured ground, 8 × 2 px inside) and its explanation 10 px further.
void add_tag_row(QWidget* parent, QVBoxLayout* body, const QString& tag, const QString& fg,
                 const QString& bg, const QString& text, int wrap) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->setContentsMargins(0, 0, 0, 0);
    auto* chip = new QLabel(tag, parent);
    chip->setTextFormat(Qt::PlainText);
    chip->setFont(theme::font(9, true));
    chip->setStyleSheet(u"QLabel { color: %1; background: %2; padding: 2px 8px; }"_s.arg(
        theme::hex(fg), theme::hex(bg)));
    row->addWidget(chip, 0, Qt::AlignTop);
    auto* label = theme::plain_label(parent, text, u"text"_s, 9);
    label->setWordWrap(true);
    if (wrap > 0)
        label->setMaximumWidth(wrap);
    row->addWidget(label, 1);
    row->addStretch(0);
    body->addLayout(row);
}

const QList<std::pair<QString, QString>>& menu_rows() {
    static const QList<std::pair<QString, QString>> rows = {
        {u"系统"_s,
         u"「系统设置」独立窗口打开（账号与权限、操作留痕、数据与系统信息）；"
         "「机构名称」修改机构信息；「刷新当前页面」（F5）；「切换账号」与「退出系统」。"_s},
        {u"同意书"_s,
         u"打开同意书模板维护窗口（独立窗口）；已签署的同意书仍在左侧导航「知情同意书」中查看。"_s},
        {u"字典"_s, u"打开数据字典窗口：维护各下拉选项及其位置提示，含患者标签与治疗类别，"
                    "并可做一致性检查。"_s},
        {u"数据"_s, u"立即备份数据库；从备份恢复数据（覆盖前自动另存一份当前数据）；"
                    "打开数据、影像与导出目录。"_s},
        {u"帮助"_s, u"本帮助（F1）与「关于系统」窗口。"_s},
    };
    return rows;
}

const QHash<QString, QString>& level_texts() {
    static const QHash<QString, QString> texts = {
        {u"over"_s, u"计划日期已过但仍未闭环，需当天联系"_s},
        {u"today"_s, u"今天到期，当天必须完成"_s},
        {u"soon"_s, u"3 天内到期，可提前安排"_s},
        {u"todo"_s, u"尚在排期，未到提醒窗口"_s},
        {u"done"_s, u"已随访并留痕"_s},
        {u"lost"_s, u"已失联 / 已取消，需重新激活"_s},
    };
    return texts;
}

const QList<std::pair<QString, QString>>& questions() {
    static const QList<std::pair<QString, QString>> qa = {
        {u"下拉选项不够用 / 想改名，怎么改？"_s,
         u"打开菜单「字典」或按 Ctrl+D 进入字典窗口，按位置提示找到对应类别新增或修改；"
         "已被使用的选项建议停用而不是删除，历史记录不受影响。"_s},
        {u"为什么有的字段只能下拉选、有的还能自己输？"_s,
         u"需要参与统计对比的字段（如诊断、部位）只能从固定下拉中选择，保证口径一致；"
         "带单位的测量参数（如能量、发数）可直接输入，新出现的值可在一致性检查中收集入字典。"_s},
        {u"能按诊断、治疗部位、仪器设备做统计吗？"_s,
         u"可以。「统计报表」的临床分析页提供诊断、部位、仪器设备与产品品牌四张图表和明细表，"
         "导出报表时一并输出。"_s},
        {u"字典里看不到某个已经在用的选项，怎么办？"_s,
         u"在字典窗口运行一致性检查，列出记录中使用但字典未登记的值，可一键补录。"_s},
        {u"换了机构名，在哪里设置？"_s,
         u"菜单「系统 → 机构名称」，保存后登录页、侧栏、窗口标题与报表抬头立即同步。"_s},
        {u"数据存在哪里？会不会上传云端？"_s,
         u"全部数据保存在本机 data 目录（数据库、影像、签名、报表），不会上传任何云端。"_s},
        {u"怎么备份数据？误删了数据能恢复吗？"_s,
         u"菜单「数据 → 立即备份数据库」或在系统设置中备份，也可直接复制整个 data 目录；"
         "需要回退时用「从备份恢复数据」选择备份，恢复前系统会自动另存一份当前数据。"_s},
        {u"怎么快速看出哪些随访最着急？"_s,
         u"「随访提醒」页面按紧急度分色显示，点击顶部色块即可只看该类任务。"_s},
        {u"同意书签名怎么采集？保存按钮在哪里？"_s,
         u"在签署窗口的签名板上用鼠标或手写板签名；保存、清除等按钮固定在窗口底部，"
         "内容再长也不会被挡住。"_s},
        {u"同意书模板内容想改 / 想加一种新的，怎么改？"_s,
         u"菜单「同意书」打开模板维护窗口，可新增、复制、修改模板，正文可用 {name}、{project}、"
         "{date} 等占位符；已使用过的模板建议停用而不是删除。"_s},
        {u"报表能导出什么格式？"_s, u"支持 Excel（XLSX）与 PDF 两种格式，文件保存在导出目录。"_s},
    };
    return qa;
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString or_dash(const QString& text) {
    return text.trimmed().isEmpty() ? u"—"_s : text;
}

} // namespace

QString role_permission_text(const QString& role) {
    if (role == u"admin"_s)
        return u"全部功能（含系统设置、机构名称、字典管理）"_s;
    QStringList labels;
    for (const QString& key : config::ROLE_PERMISSIONS().value(role))
        labels.append(config::permission_label(key));
    if (labels.isEmpty())
        return u"无"_s;
    // QString's operator< compares UTF-16 units, which for these texts (all in the Basic
    // Multilingual Plane) is code-point order.
    std::sort(labels.begin(), labels.end());
    return labels.join(u"、"_s);
}

QSize help_window_size(QSize screen) {
    return {std::min(800, screen.width() - 48), std::min(640, screen.height() - 100)};
}

HelpWindow::HelpWindow(QWidget* parent)
    : QDialog(parent) {
    setObjectName(u"helpWindow"_s);
    setWindowTitle(u"帮助与使用说明"_s);
    make_tool_window(this, parent, false);
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    theme::paint_background(this, u"bg"_s);
    setMinimumSize(680, 520);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(build_header());
    col->addLayout(build_sections(), 1);
    add_quick_start();
    add_header_and_menus();
    add_followup_colours();
    add_roles();
    add_questions();
    add_about();
    col->addWidget(build_footer());
    place(parent);
}

QWidget* HelpWindow::build_header() {
    BandSpec band;
    band.height = 74;
    band.bar_height = 40;
    band.title_size = 13;
    band.sub_size = 8;
    band.sub_color = theme::HEADER_ROLE;
    band.sub_gap = 0;
    return header_band(this, u"帮助与使用说明"_s,
                       u"%1 · v%2"_s.arg(config::APP_NAME, config::APP_VERSION), band);
}

QVBoxLayout* HelpWindow::build_sections() {
    auto* holder = new QVBoxLayout;
    holder->setContentsMargins(18, 14, 18, 14);
    auto* scroll = new ScrollableFrame(this, u"bg"_s);
    scroll->setObjectName(u"helpScroll"_s);
    holder->addWidget(scroll, 1);
    m_inner = scroll->inner();
    m_sections = new QVBoxLayout;
    m_sections->setContentsMargins(0, 0, 0, 0);
    m_sections->setSpacing(0);
    scroll->inner_layout()->addLayout(m_sections);
    scroll->inner_layout()->addStretch(1);
    return holder;
}

std::pair<Card*, QVBoxLayout*> HelpWindow::add_section(const QString& title,
                                                       const QString& description) {
    auto* card = new Card(m_inner);
    card->setObjectName(u"helpSection"_s);
    auto* in = new QVBoxLayout;
    in->setContentsMargins(16, 13, 16, 14);
    in->setSpacing(0);
    card->body()->addLayout(in);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* bar = new QFrame(card);
    bar->setFixedSize(3, 15);
    bar->setStyleSheet(u"background: %1; border: 0;"_s.arg(theme::hex(u"accent"_s)));
    head->addWidget(bar, 0, Qt::AlignVCenter);
    auto* t = theme::plain_label(card, title, u"text"_s, 11, true);
    t->setObjectName(u"sectionTitle"_s);
    head->addWidget(t, 0, Qt::AlignVCenter);
    if (!description.isEmpty())
        head->addWidget(theme::plain_label(card, description, u"text_muted"_s, 8), 0,
                        Qt::AlignVCenter);
    head->addStretch(1);
    in->addLayout(head);
    in->addSpacing(8);
    auto* body = new QVBoxLayout;
    body->setSpacing(2);
    in->addLayout(body);
    if (m_sections->count() > 0)
        m_sections->addSpacing(12);
    m_sections->addWidget(card);
    return {card, body};
}

void HelpWindow::add_quick_start() {
    auto [card, body] = add_section(u"快速上手"_s, u"门诊日常主流程"_s);
    const QStringList steps = {
        u"1. 新建患者档案：读取 18 位身份证号自动填写性别、出生日期与年龄；"
        "档案页一页看全，顶部快速导航跳转各板块。"_s,
        u"2. 记录治疗：项目、仪器、部位等下拉选项在「字典」中维护，操作人从在用账号中选择。"_s,
        u"3. 上传影像：按术前 / 术中 / 术后等分类上传前后对比照片。"_s,
        u"4. 生成随访：按治疗节点自动生成随访任务，到期提醒显示在顶部铃铛与工作台。"_s,
        u"5. 签署同意书：选择同意书模板，患者在签名板上手写签名。"_s,
        u"6. 查看统计：各统计页（含按诊断、部位、仪器设备、产品品牌的临床分析）"
        "可导出 Excel 或 PDF。"_s,
    };
    for (const QString& s : steps)
        add_line(card, body, {s});
}

void HelpWindow::add_header_and_menus() {
    auto [card, body] = add_section(u"顶部横栏与菜单栏"_s,
                                    u"横栏固定不动（机构名 + 问候语同一行），菜单放系统级功能"_s);
    add_line(card, body,
             {u"顶部横栏：左侧机构名称；右侧问候语、时钟、随访铃铛与「退出系统」。"_s, true});
    for (const auto& [menu, text] : menu_rows())
        add_tag_row(card, body, menu, u"primary_dark"_s, u"primary_light"_s, text, 540);
    add_line(card, body, {u"系统设置、字典、同意书模板在独立窗口中打开，不改变主界面当前页面。"_s});
    add_line(card, body,
             {u"Ctrl+1 工作台\u3000Ctrl+2 患者档案\u3000Ctrl+3 治疗记录\u3000Ctrl+4 影像资料"_s,
              true, false, 1});
    add_line(card, body,
             {u"Ctrl+5 随访提醒\u3000Ctrl+6 统计报表\u3000Ctrl+7 知情同意书\u3000Ctrl+8 活动推送"_s,
              true, false, 1});
    add_line(card, body,
             {u"Ctrl+N 智能建档\u3000Ctrl+D 字典窗口\u3000F5 刷新\u3000F1 帮助"_s, true, false, 1});
}

void HelpWindow::add_followup_colours() {
    auto [card, body] = add_section(u"随访颜色标识"_s, u"一眼看出哪些随访要马上处理"_s);
    body->setSpacing(3);
    for (const theme::FollowupLevel& level : theme::FOLLOWUP_LEVELS)
        add_tag_row(card, body, u"  %1  "_s.arg(level.label), level.fg, level.bg,
                    level_texts().value(level.key), 0);
    add_line(card, body,
             {u"「随访提醒」页面顶部的色块可直接点击，只查看该类任务；顶部铃铛与左侧导航徽标同样"
              "按紧急度变色（红 = 有逾期，橙 = 仅今日到期）。"_s});
}

void HelpWindow::add_roles() {
    auto [card, body] = add_section(u"账号与权限"_s, u"不同岗位可见的功能范围不同"_s);
    const QFont bold = theme::font(9, true);
    for (const auto& [key, label] : config::ROLES) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        auto* name = theme::plain_label(card, label, u"text"_s, bold);
        name->setFixedWidth(theme::chars_wide(10, bold));
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(name, 0, Qt::AlignLeft | Qt::AlignTop);
        auto* perms = theme::plain_label(card, role_permission_text(key), u"text_muted"_s, 9);
        perms->setObjectName(u"rolePerms_%1"_s.arg(key));
        perms->setWordWrap(true);
        perms->setMaximumWidth(560);
        row->addWidget(perms, 1);
        row->addStretch(0);
        body->addLayout(row);
    }
}

void HelpWindow::add_questions() {
    auto [card, body] = add_section(u"常见问题"_s, {});
    int i = 0;
    for (const auto& [q, a] : questions()) {
        ++i;
        add_line(card, body, {u"Q%1\u3000%2"_s.arg(QString::number(i), q), false, true});
        add_line(card, body, {a, true, false, 1});
    }
}

void HelpWindow::add_about() {
    auto [card, body] = add_section(u"关于"_s, {});
    const int wide = info_key_width(12, {u"系统名称"_s, u"出品单位"_s, u"机构名称"_s, u"联系电话"_s,
                                         u"机构地址"_s, u"数据目录"_s, u"数据库"_s, u"官方网站"_s});
    const int wrap = 540;
    info_kv_row(card, body, u"系统名称"_s, u"%1  v%2"_s.arg(config::APP_NAME, config::APP_VERSION),
                wide, wrap);
    info_kv_row(card, body, u"出品单位"_s, config::COMPANY_NAME, wide, wrap);
    info_kv_row(card, body, u"机构名称"_s, settings::org_name(), wide, wrap);
    info_kv_row(card, body, u"联系电话"_s, or_dash(settings::org_phone()), wide, wrap);
    info_kv_row(card, body, u"机构地址"_s, or_dash(settings::org_address()), wide, wrap);
    info_kv_row(card, body, u"数据目录"_s, native(config::DATA_DIR()), wide, wrap);
    info_kv_row(card, body, u"数据库"_s, native(config::DB_PATH()), wide, wrap);
    info_link_row(card, body, wide);
    add_line(card, body, {config::rights_line(db::current_time().date().year()), true});
}

QWidget* HelpWindow::build_footer() {
    QHBoxLayout* foot = nullptr;
    QWidget* footer = footer_strip(this, 18, 10, &foot);
    const auto open_dir = [](const QString& dir) {
        swallow("a folder that cannot be opened is no reason to interrupt the user",
                [&] { desktop::open_path(dir); });
    };
    foot->addWidget(action_button(this, u"openDataDirButton"_s, u"打开数据目录"_s, theme::BTN_PLAIN,
                                  [open_dir] { open_dir(config::DATA_DIR()); }));
    foot->addSpacing(8);
    foot->addWidget(action_button(this, u"openExportDirButton"_s, u"打开导出目录"_s,
                                  theme::BTN_PLAIN,
                                  [open_dir] { open_dir(config::EXPORT_DIR()); }));
    foot->addStretch(1);
    foot->addWidget(
        action_button(this, u"closeButton"_s, u"关闭"_s, theme::BTN_PRIMARY, [this] { accept(); }));
    return footer;
}

void HelpWindow::place(QWidget* parent) {
    place_info_window(this, parent, help_window_size(theme::screen_area(parent).size()));
}

HelpWindow::~HelpWindow() = default;

void open_help(QWidget* parent) {
    HelpWindow window(parent);
    window.exec();
}

} // namespace ui
