/*
 * Supplies the fixed content from which a demonstration data set is put together, and the rule
 * that turns weights into whole numbers of seats. The larger tables sit in functions that build a
 * static list on the first call and return a reference to it, so callers share one copy that stays
 * valid until the program ends. The short text pools are plain constants at namespace scope. No
 * random draw happens here: the order of rows is fixed, so the same seed can lead to the same
 * picks, and reordering or inserting rows changes what a given seed produces. build_pool relies on
 * pool_shares, while complaint_for relies on the row order of its table.
 */
#include "demo_data/pools.h"

#include "config.h"

#include <algorithm>

namespace demo_data {

// An unknown category shares offset 1 with 术前, so two photos with the same base seed, one 术前 and
// one unknown, end up with the same seed. The match is on the exact text, without trimming.
int category_seed_offset(const QString& category) {
    if (category == u"术前"_s)
        return 1;
    if (category == u"术中"_s)
        return 2;
    if (category == u"术后"_s)
        return 3;
    if (category == u"复诊"_s)
        return 4;
    return 1;
}

const QList<StaffMember>& STAFF() {
    // The lambda runs once, on the first call, and copies the account data out of config; later
    // calls return the finished list.
    static const QList<StaffMember> staff = [] {
        QList<StaffMember> list;
        // The seeded doctor and nurse sign in with their own seeded accounts.
        for (const config::SeedAccount& a : config::SEED_ACCOUNTS)
            if (a.role == u"doctor"_s || a.role == u"nurse"_s)
                list.append({a.real_name, a.role, QString(), QString()});
        // Taken over without a role filter, unlike the loop above, and with user name and password
        // filled in. The empty user name of the rows above is what tells the two groups apart.
        for (const config::SeedAccount& a : config::DEMO_STAFF_ACCOUNTS)
            list.append({a.real_name, a.role, a.username, a.initial_password});
        return list;
    }();
    return staff;
}

// Builds a new list on each call, in the order of STAFF(), so position i here is the person at
// position i there.
QStringList staff_names() {
    QStringList names;
    for (const StaffMember& s : STAFF())
        names.append(s.display_name);
    return names;
}

// Holds 44 entries, one for each of the 44 patients of the data set, with ages from 17 to 58.
// Shorten the list and there are fewer names than patients; the first three rows have to keep
// their place.
const QList<PoolEntry>& NAME_POOL() {
    // The first three are the sample patients of the first start.
    static const QList<PoolEntry> pool = {
        {u"林晓雯"_s, u"女"_s, 32}, {u"陈志远"_s, u"男"_s, 28}, {u"赵雅琴"_s, u"女"_s, 41},
        {u"王浩然"_s, u"男"_s, 31}, {u"王思琪"_s, u"女"_s, 26}, {u"李俊杰"_s, u"男"_s, 25},
        {u"李梦瑶"_s, u"女"_s, 24}, {u"张伟"_s, u"男"_s, 42},   {u"张雨桐"_s, u"女"_s, 29},
        {u"刘子轩"_s, u"男"_s, 19}, {u"刘佳怡"_s, u"女"_s, 35}, {u"杨志强"_s, u"男"_s, 37},
        {u"杨欣然"_s, u"女"_s, 22}, {u"黄建华"_s, u"男"_s, 50}, {u"黄婉清"_s, u"女"_s, 38},
        {u"周明轩"_s, u"男"_s, 27}, {u"周雅婷"_s, u"女"_s, 31}, {u"吴宇航"_s, u"男"_s, 23},
        {u"吴静怡"_s, u"女"_s, 45}, {u"徐国栋"_s, u"男"_s, 46}, {u"徐丽娟"_s, u"女"_s, 52},
        {u"孙浩"_s, u"男"_s, 33},   {u"孙晓燕"_s, u"女"_s, 47}, {u"马俊峰"_s, u"男"_s, 29},
        {u"马婷婷"_s, u"女"_s, 27}, {u"朱晨阳"_s, u"男"_s, 21}, {u"朱慧敏"_s, u"女"_s, 33},
        {u"胡家豪"_s, u"男"_s, 34}, {u"胡诗涵"_s, u"女"_s, 19}, {u"郭立新"_s, u"男"_s, 57},
        {u"郭美玲"_s, u"女"_s, 58}, {u"何文博"_s, u"男"_s, 26}, {u"何晓琳"_s, u"女"_s, 36},
        {u"高鹏飞"_s, u"男"_s, 39}, {u"高雪梅"_s, u"女"_s, 49}, {u"罗嘉诚"_s, u"男"_s, 18},
        {u"罗欣怡"_s, u"女"_s, 23}, {u"郑海涛"_s, u"男"_s, 44}, {u"郑秀英"_s, u"女"_s, 55},
        {u"谢天宇"_s, u"男"_s, 30}, {u"梁雨萱"_s, u"女"_s, 17}, {u"韩志刚"_s, u"男"_s, 53},
        {u"冯佳琪"_s, u"女"_s, 30}, {u"唐子豪"_s, u"男"_s, 24},
    };
    return pool;
}

// Rows may share a hometown: four of the twelve carry 陕西西安, so a uniform draw by row yields that
// hometown one time in three. Code, hometown and address are meant to be taken from the same row.
const QList<Region>& REGIONS() {
    static const QList<Region> regions = {
        {u"610103"_s, u"陕西西安"_s, u"陕西省西安市碑林区"_s},
        {u"610113"_s, u"陕西西安"_s, u"陕西省西安市雁塔区"_s},
        {u"610104"_s, u"陕西西安"_s, u"陕西省西安市莲湖区"_s},
        {u"610112"_s, u"陕西西安"_s, u"陕西省西安市未央区"_s},
        {u"610402"_s, u"陕西咸阳"_s, u"陕西省咸阳市秦都区"_s},
        {u"610302"_s, u"陕西宝鸡"_s, u"陕西省宝鸡市渭滨区"_s},
        {u"610502"_s, u"陕西渭南"_s, u"陕西省渭南市临渭区"_s},
        {u"410102"_s, u"河南郑州"_s, u"河南省郑州市中原区"_s},
        {u"410302"_s, u"河南洛阳"_s, u"河南省洛阳市老城区"_s},
        {u"620102"_s, u"甘肃兰州"_s, u"甘肃省兰州市城关区"_s},
        {u"140202"_s, u"山西太原"_s, u"山西省太原市小店区"_s},
        {u"150102"_s, u"内蒙古呼和浩特"_s, u"内蒙古呼和浩特市新城区"_s},
    };
    return regions;
}

// The issue text is the key that complaint_for compares, so it must match the caller's value
// character for character, slash included, as in 痤疮/痘印. The remaining three texts describe the
// same case and belong together.
const QList<Complaint>& COMPLAINTS() {
    static const QList<Complaint> rows = {
        {u"色素沉着"_s, u"面部色沉伴肤色不均 2 年余，日晒后加重"_s, u"炎症后色素沉着"_s,
         u"建议激光治疗并加强防晒与补水"_s},
        {u"痤疮/痘印"_s, u"面部反复丘疹脓疱 3 年，遗留红色痘印"_s, u"寻常痤疮（中度）"_s,
         u"建议控油抗炎治疗，配合果酸焕肤"_s},
        {u"毛孔粗大"_s, u"鼻翼及面颊毛孔粗大，出油明显"_s, u"毛孔粗大"_s,
         u"建议点阵激光改善，配合控油护理"_s},
        {u"皱纹/松弛"_s, u"面部松弛下垂，额纹及法令纹明显"_s, u"面部皮肤松弛"_s,
         u"建议射频紧致治疗，必要时联合注射"_s},
        {u"色斑"_s, u"双颧部褐色斑片 5 年，夏季加重"_s, u"黄褐斑"_s,
         u"建议低能量激光 + 口服氨甲环酸，严格防晒"_s},
        {u"敏感泛红"_s, u"面部阵发性潮红伴灼热感 1 年"_s, u"敏感性皮肤 / 毛细血管扩张"_s,
         u"建议舒敏修复治疗，避免刺激性护肤"_s},
        {u"脱发/毛发"_s, u"头顶部毛发稀疏 2 年，伴头皮出油"_s, u"雄激素性脱发"_s,
         u"建议药物 + 微针治疗，定期毛发镜复查"_s},
        {u"瘢痕"_s, u"下颌部凹陷性瘢痕 4 年（痤疮后）"_s, u"萎缩性瘢痕"_s,
         u"建议点阵激光联合微针治疗"_s},
        {u"血管性问题"_s, u"面颊部毛细血管扩张明显"_s, u"面部毛细血管扩张"_s,
         u"建议长脉宽激光封闭治疗"_s},
        {u"其他"_s, u"面部皮肤干燥脱屑伴瘙痒"_s, u"皮肤屏障受损"_s,
         u"建议医用敷料修复，加强保湿"_s},
    };
    return rows;
}

// Searches linearly and returns the first match, so a second row with the same issue would stay
// out of reach. The reference points into the static table and needs no copy to outlive the call.
const Complaint& complaint_for(const QString& issue) {
    const QList<Complaint>& rows = COMPLAINTS();
    for (const Complaint& c : rows)
        if (c.issue == issue)
            return c;
    // The fallback is found by position, not by its text: 其他 has to remain the last row. A row
    // appended after it would become the answer for every unknown issue.
    return rows.last();
}

// Rows are filled by position, so each one spells out its empty lists too; swapping two
// neighbouring string lists still compiles but puts the texts into the wrong members. Each row
// fills exactly one of parts and sites: the 激光光电 rows use parts, the others sites. Devices,
// wavelengths, energies, brands and doses may be empty, and Random::choice on an empty list would
// ask for position 0, so test for emptiness before drawing. The durations are filled in every row,
// and low is below high throughout.
const QList<Project>& PROJECTS() {
    static const QList<Project> projects = {
        {u"光子嫩肤"_s,
         u"激光光电"_s,
         1200,
         2800,
         {u"M22"_s, u"AOPT"_s, u"BBL"_s},
         {u"560nm"_s, u"590nm"_s, u"640nm"_s},
         {u"16J"_s, u"18J"_s, u"20J"_s},
         {u"全面部"_s, u"面颊部"_s, u"额部"_s},
         {},
         {15, 20, 25},
         {},
         {},
         u"肤色提亮，色沉较术前减轻"_s},
        {u"皮秒祛斑"_s,
         u"激光光电"_s,
         2800,
         5200,
         {u"PicoSure"_s, u"PicoWay"_s},
         {u"755nm"_s, u"1064nm"_s},
         {u"1.2 J/cm²"_s, u"1.6 J/cm²"_s},
         {u"颧部"_s, u"面部色斑区"_s},
         {},
         {15, 20},
         {},
         {},
         u"色斑边界变淡，未见反黑"_s},
        {u"调Q祛斑"_s,
         u"激光光电"_s,
         1500,
         3200,
         {u"Q 开关 Nd:YAG"_s},
         {u"1064nm"_s, u"532nm"_s},
         {u"2.0 J/cm²"_s, u"2.5 J/cm²"_s},
         {u"面部"_s, u"颧部"_s},
         {},
         {10, 15},
         {},
         {},
         u"色素颗粒击碎良好，局部轻微结痂"_s},
        {u"点阵激光"_s,
         u"激光光电"_s,
         2000,
         4800,
         {u"CO₂ 点阵"_s, u"铒激光"_s},
         {u"10600nm"_s, u"2940nm"_s},
         {u"20W"_s, u"25W"_s},
         {u"面颊部"_s, u"全面部"_s, u"痤疮瘢痕区"_s},
         {},
         {30, 40},
         {},
         {},
         u"瘢痕平整度改善，网格状结痂"_s},
        {u"超皮秒"_s,
         u"激光光电"_s,
         3600,
         6800,
         {u"PicoWay"_s},
         {u"1064nm"_s, u"785nm"_s},
         {u"1.4 J/cm²"_s},
         {u"全面部"_s},
         {},
         {20, 25},
         {},
         {},
         u"面部通透度提升，色沉减淡"_s},
        {u"热玛吉"_s,
         u"激光光电"_s,
         12000,
         22000,
         {u"Thermage FLX"_s},
         {u"射频 6.78MHz"_s},
         {u"3.0"_s, u"3.5"_s, u"4.0"_s},
         {u"中下面部+颈部"_s, u"全面部"_s},
         {},
         {45, 60},
         {},
         {},
         u"面容紧致度提升，下颌缘清晰"_s},
        {u"超声炮"_s,
         u"激光光电"_s,
         8000,
         15000,
         {u"Ultherapy"_s},
         {u"4.5mm"_s, u"3.0mm"_s},
         {u"0.6J"_s, u"0.8J"_s},
         {u"中下面部"_s, u"颈部"_s},
         {},
         {40, 55},
         {},
         {},
         u"筋膜层收缩良好，提拉效果初显"_s},
        {u"黄金微针"_s,
         u"激光光电"_s,
         2500,
         5800,
         {u"射频微针"_s, u"Intracel"_s},
         {u"1.5mm"_s, u"2.0mm"_s},
         {u"12W"_s, u"15W"_s},
         {u"面颊部"_s, u"全面部"_s},
         {},
         {30, 40},
         {},
         {},
         u"毛孔缩小，痘印颜色变浅"_s},
        {u"光子脱毛"_s,
         u"激光光电"_s,
         600,
         2800,
         {u"810nm 半导体"_s},
         {u"810nm"_s},
         {u"20 J/cm²"_s, u"24 J/cm²"_s},
         {u"双侧腋下"_s, u"小腿"_s, u"唇部"_s, u"双上肢"_s},
         {},
         {10, 20},
         {},
         {},
         u"毛囊反应良好，局部轻微红肿"_s},
        {u"水光针"_s,
         u"注射填充"_s,
         1200,
         3800,
         {},
         {},
         {},
         {},
         {u"全面部"_s, u"面颊部"_s},
         {20, 30},
         {u"润百颜"_s, u"嗨体"_s, u"菲洛嘉"_s},
         {u"2.5ml"_s, u"3.0ml"_s},
         u"皮肤水润度提升，针眼处轻微泛红"_s},
        {u"肉毒素除皱"_s,
         u"注射填充"_s,
         1800,
         4500,
         {},
         {},
         {},
         {},
         {u"额纹"_s, u"鱼尾纹"_s, u"眉间纹"_s},
         {15, 20},
         {u"保妥适"_s, u"衡力"_s},
         {u"20U"_s, u"30U"_s},
         u"靶肌肉活动减弱，无表情僵硬"_s},
        {u"玻尿酸填充"_s,
         u"注射填充"_s,
         2800,
         8800,
         {},
         {},
         {},
         {},
         {u"鼻唇沟"_s, u"苹果肌"_s, u"太阳穴"_s},
         {20, 30},
         {u"乔雅登雅致"_s, u"瑞蓝"_s, u"伊婉"_s},
         {u"1.0ml"_s, u"0.5ml"_s},
         u"填充区饱满对称，无明显淤青"_s},
        {u"少女针"_s,
         u"注射填充"_s,
         6800,
         12800,
         {},
         {},
         {},
         {},
         {u"苹果肌"_s, u"下颌缘"_s},
         {25, 35},
         {u"Ellansé"_s},
         {u"0.5ml"_s, u"1.0ml"_s},
         u"轮廓支撑改善，触感自然"_s},
        {u"嗨体去颈纹"_s,
         u"注射填充"_s,
         2200,
         3800,
         {},
         {},
         {},
         {},
         {u"颈部横行纹"_s},
         {20},
         {u"嗨体"_s},
         {u"1.5ml"_s},
         u"颈纹凹陷变浅"_s},
        {u"果酸焕肤"_s,
         u"皮肤护理"_s,
         600,
         1500,
         {},
         {},
         {},
         {},
         {u"全面部"_s},
         {20, 25},
         {u"芯丝翠"_s},
         {u"20%"_s, u"35%"_s},
         u"角质代谢改善，粉刺减少"_s},
        {u"小气泡清洁"_s,
         u"皮肤护理"_s,
         200,
         500,
         {u"超微小气泡"_s},
         {},
         {},
         {},
         {u"全面部"_s},
         {30},
         {},
         {},
         u"清洁度提升，黑头减少"_s},
        {u"红光/蓝光修复"_s,
         u"皮肤护理"_s,
         300,
         800,
         {u"LED 光疗仪"_s},
         {u"633nm 红光"_s, u"415nm 蓝光"_s},
         {},
         {},
         {u"全面部"_s},
         {20, 30},
         {},
         {},
         u"炎性丘疹消退，红肿缓解"_s},
        {u"医用敷料修复护理"_s,
         u"皮肤护理"_s,
         280,
         600,
         {},
         {},
         {},
         {},
         {u"全面部"_s},
         {20},
         {},
         {},
         u"屏障功能改善，脱屑减少"_s},
        {u"毛发镜检测与评估"_s,
         u"其他"_s,
         200,
         480,
         {u"毛发镜"_s},
         {},
         {},
         {},
         {u"头顶部"_s, u"额颞部"_s},
         {15, 20},
         {},
         {},
         u"毛囊单位密度下降，见毳毛化"_s},
        {u"瘢痕内注射治疗"_s,
         u"其他"_s,
         800,
         1800,
         {},
         {},
         {},
         {},
         {u"瘢痕区"_s},
         {10, 15},
         {u"曲安奈德"_s},
         {u"0.5ml"_s, u"1.0ml"_s},
         u"瘢痕质地变软、颜色变淡"_s},
    };
    return projects;
}

// Keeps the order of PROJECTS(), so an index into this list also fits the project table.
QStringList project_names() {
    QStringList names;
    for (const Project& p : PROJECTS())
        names.append(p.name);
    return names;
}

// Reaction, state and note of a row tell one incident. Draw a whole row, since mixing columns
// would pair, say, blisters with the advice for darkened pigment.
const QList<Abnormal>& ABNORMAL() {
    static const QList<Abnormal> rows = {
        {u"局部明显红肿伴灼痛"_s, u"片状红斑伴轻度水肿"_s,
         u"已予冷敷与修复敷料处理，48 小时后复诊"_s},
        {u"出现散在小水疱"_s, u"水疱形成，局部疼痛明显"_s, u"无菌抽吸后外用莫匹罗星，嘱避免搔抓"_s},
        {u"治疗后色素异常加深"_s, u"治疗区色素沉着加重"_s,
         u"调整为低能量方案，加用氨甲环酸与严格防晒"_s},
        {u"局部出血点较多"_s, u"点状出血伴瘀斑"_s, u"延长冷敷时间，嘱一周内避免剧烈运动"_s},
    };
    return rows;
}

// The extern declaration in the header gives this constant and the ones below external linkage; a
// const at namespace scope would otherwise be private to this file. They are built during program
// start, so a static initialiser in another source file must not read them: the order between
// files is not fixed.
const QStringList NORMAL_INTRAOP = {u"耐受良好"_s, u"轻微灼热感"_s, u"局部泛红"_s,
                                    u"轻微刺痛，可耐受"_s, u"无明显不适"_s};
const QStringList NORMAL_POSTOP = {u"局部轻微红斑"_s, u"皮肤状态平稳，无特殊"_s,
                                   u"轻微水肿，数小时消退"_s, u"局部微红，无破损"_s};
const QStringList DISINFECTION = {u"75% 酒精消毒，无菌操作"_s, u"碘伏消毒，铺无菌巾"_s,
                                  u"器械高温高压灭菌，一人一用一消毒"_s};
const QStringList INFECTION = {u"一次性耗材，用后按医疗废物处理"_s, u"器械灭菌合格，登记可追溯"_s,
                               u"治疗室紫外线消毒记录完整"_s};
// Each of these texts reports a contact that took place; the text for a customer who could not be
// reached is kept apart as LOST_RESULT.
const QStringList FOLLOWUP_RESULT = {
    u"恢复良好，无明显不适，已嘱继续防晒"_s, u"局部轻微泛红，已指导加强保湿修复"_s,
    u"结痂已自然脱落，肤色均匀，客户满意"_s, u"疗效初显，已预约下一次治疗"_s,
    u"客户反馈满意，愿意继续疗程"_s,         u"短暂红斑已消退，无异常"_s};
// The null string at the front is an ordinary entry: a uniform draw leaves one treatment in five
// without a note.
const QStringList TREATMENT_NOTES = {QString(), u"已嘱严格防晒"_s, u"术后冰敷 15 分钟"_s,
                                     u"已发放术后护理卡"_s, u"预约 1 个月后复诊"_s};
// 无 is listed twice on purpose of weight: drawn by position, it comes up in two of four cases, the
// other two texts in one of four each. Removing the duplicate would change the odds.
const QStringList CONTRAINDICATIONS = {u"无"_s, u"无"_s, u"光敏史（已评估可做）"_s,
                                       u"瘢痕体质（低能量）"_s};
const QStringList MEDICATIONS = {u"外用莫匹罗星软膏"_s, u"重组人表皮生长因子凝胶"_s,
                                 u"医用冷敷贴"_s, u"无"_s};
const QStringList DRESSING_POOL = {u"医用无菌敷料"_s, u"冷敷贴 20 分钟"_s, u"医用修复面膜"_s,
                                   u"无"_s};
// Two of the five entries state in different words that there is nothing to report, so a uniform
// draw gives a finding in three of five cases.
const QStringList PAST_HISTORY = {u"无特殊"_s, u"高血压（药物控制中）"_s,
                                  u"2 型糖尿病（血糖稳定）"_s, u"甲状腺功能减退"_s,
                                  u"既往无重大疾病史"_s};
// Here too the repeated 无 sets the odds: two of six entries, so one draw in three has no allergy.
const QStringList ALLERGY_HISTORY = {u"无"_s,       u"无"_s,       u"青霉素过敏"_s,
                                     u"海鲜过敏"_s, u"酒精过敏"_s, u"磺胺类药物过敏"_s};
// Each prefix has three digits, so eight more are needed for a mainland mobile number of eleven
// digits.
const QStringList MOBILE_PREFIXES = {u"138"_s, u"139"_s, u"137"_s, u"136"_s, u"135"_s, u"159"_s,
                                     u"158"_s, u"186"_s, u"188"_s, u"199"_s, u"177"_s};
const QStringList RECHARGE_NOTES = {u"开卡充值"_s, u"老客续充"_s, u"套餐预存"_s, u"季度储值卡"_s};
// Ordered by growing distance from the treatment; the texts hold the interval only as words, so a
// date has to be worked out elsewhere.
const QStringList FOLLOWUP_NODE_POOL = {u"术后1天"_s, u"术后3天"_s, u"术后7天"_s, u"术后1个月"_s};

// Five of the eight plans are 已发布, two 草稿 and one 已结束, so each of these states has an example. In
// the long texts only the first literal has the u prefix; the compiler joins the adjacent pieces
// into one UTF-16 string before _s applies, so a comma slipped between two pieces would split the
// content. The periods named in the texts are fixed words and do not move with the clock.
const QList<Plan>& ANNOUNCEMENTS() {
    static const QList<Plan> plans = {
        {u"九月敏感肌修复季｜舒敏套餐立减 800 元"_s, u"微信公众号"_s,
         u"客户类型=沉睡客户(3个月未到店) 且 皮肤问题=敏感泛红"_s, u"已发布"_s,
         u"换季时节，皮肤屏障最容易“闹脾气”。本月推出舒敏修复三次疗程套餐：红光修复 + "
         "医用敷料导入 + 屏障评估，原价 2980 元，活动价 2180 元，立减 800 元。\n"
         "活动时间：9 月 1 日至 9 月 30 "
         "日。\n适用人群：面部反复泛红、刺痛、干燥脱屑的敏感肌客户。\n"
         "预约方式：公众号菜单“在线预约”或致电前台，到店出示本推送即可享受。"_s},
        {u"秋季脱发人群免费毛发镜检测"_s, u"小红书"_s, u"皮肤问题=脱发/毛发 且 客户类型=新客"_s,
         u"已发布"_s,
         u"秋季是脱发高发期。即日起中心提供免费毛发镜检测：放大观察毛囊与头皮状态，"
         "由医生出具检测报告并给出护理建议。\n名额：每天 10 名，额满即止。\n"
         "请至少提前一天通过私信或电话预约，检测约 20 分钟。"_s},
        {u"会员储值感恩回馈：充 10000 送 2500"_s, u"企业微信私域"_s,
         u"消费潜力=VIP/储值客户 且 客户类型=高复购客"_s, u"已发布"_s,
         u"感谢各位会员一直以来的信任，储值回馈三档同步开启：\n"
         "充 3000 送 500；充 6000 送 1200；充 10000 送 2500。\n"
         "储值金额全院项目通用，长期有效，不设使用期限。详情请咨询您的专属顾问。"_s},
        {u"术后修复护理科普：为什么强调「严格防晒」"_s, u"微信公众号"_s, u"全部在册客户"_s,
         u"已发布"_s,
         u"激光与光电治疗后，皮肤屏障处于修复期，黑色素细胞对紫外线格外敏感，"
         "此时日晒最容易引起反黑和色素沉着。\n三点建议：\n1. 术后一个月内外出使用 SPF50+ 防晒，"
         "每 2–3 小时补涂；\n2. 配合遮阳伞、帽子等物理防晒；\n3. 加强保湿修复，避免去角质与刺激性护肤品。"_s},
        {u"双十一光电项目预售｜定金 100 抵 500"_s, u"朋友圈广告"_s,
         u"来源渠道=抖音 或 来源渠道=美团"_s, u"草稿"_s,
         u"预售时间：10 月 20 日至 11 月 10 日，11 月 11 日起到店核销。\n"
         "参与项目：光子嫩肤、皮秒祛斑、黄金微针、超皮秒。\n"
         "定金规则：预付定金 100 元，到店抵扣 500 元；每人限购 2 份，定金不退不换。"_s},
        {u"痤疮专项科普：痘印与痘坑不是一回事"_s, u"短信"_s, u"皮肤问题=痤疮/痘印"_s, u"已结束"_s,
         u"【皮肤医学中心】红色、褐色的“痘印”是炎症后的红斑和色素沉着，可随时间和治疗淡化；"
         "凹陷的“痘坑”是真皮受损形成的萎缩性瘢痕，需要点阵激光或微针等医学手段改善。"
         "区分清楚，才能对症处理。回复 TD 退订。"_s},
        {u"老带新礼遇：成功推荐好友双方各得护理券"_s, u"到店物料"_s,
         u"客户类型=老客 或 客户类型=高复购客"_s, u"已发布"_s,
         u"您的推荐是对我们最好的认可。推荐好友到店完成首次治疗，双方各得价值 380 元的"
         "修复护理券一张。\n推荐方式：好友到店登记时报出您的姓名和手机号即可，护理券自动发放到双方账户。"_s},
        {u"年度会员答谢沙龙（限额 30 人）"_s, u"企业微信私域"_s,
         u"消费潜力=高预算 或 消费潜力=VIP/储值客户"_s, u"草稿"_s,
         u"年末会员答谢沙龙将于 12 月下旬举行：医生面对面分享年度抗衰与护肤要点，现场有皮肤检测"
         "与伴手礼。\n名额 30 人，按储值会员顺序邀约，受邀会员请回复确认出席。"_s},
    };
    return plans;
}

// The numbers are relative and need not add up to 100: source_channel sums to 97 and skin_issue to
// 95, and pool_shares divides by the actual sum. They are tied to dictionary values by position
// alone, so a reordered dictionary moves the weights to other values.
const QList<TagWeights>& TAG_WEIGHTS() {
    static const QList<TagWeights> weights = {
        {u"source_channel"_s, {14, 11, 12, 12, 16, 10, 11, 7, 4}},
        {u"customer_type"_s, {24, 14, 18, 14, 12, 18}},
        {u"budget_level"_s, {8, 30, 34, 28}},
        {u"consume_habit"_s, {22, 20, 13, 15, 30}},
        {u"pay_method"_s, {42, 46, 12}},
        {u"skin_type"_s, {16, 22, 12, 34, 16}},
        {u"skin_issue"_s, {12, 15, 9, 10, 11, 9, 11, 7, 6, 5}},
    };
    return weights;
}

// Example with weights 42, 46, 12, three values and 44 seats: the products 1848, 2024 and 528
// divided by 100 give 18, 20 and 5 with remainders 48, 24 and 28. That makes 43 seats, and the
// missing one goes to the first value: 19, 20, 5.
QList<int> pool_shares(const QList<int>& weights, int value_count, int seats) {
    // One entry per value whatever the weights are, so callers can index by value; a negative
    // count is treated as 0.
    QList<int> shares(std::max(value_count, 0), 0);
    // Weights beyond the last value are left out of the sum as well, so the seats are still handed
    // out in full: 42, 46, 12 with only two values and 44 seats divides by 88 and gives 21 and 23.
    const qsizetype used = std::min<qsizetype>(weights.size(), shares.size());
    qint64 sum = 0;
    // Negative weights count as 0, here and in the product below; both places must agree or the
    // shares would no longer add up to the seats.
    for (qsizetype k = 0; k < used; ++k)
        sum += std::max(weights.at(k), 0);
    // Guards the division below. With no positive weight nobody gets a seat, so the shares then
    // add up to 0 and not to the seats asked for.
    if (sum <= 0 || seats <= 0)
        return shares;
    QList<qint64> remainders(used, 0);
    qint64 given = 0;
    for (qsizetype k = 0; k < used; ++k) {
        // Widened before multiplying, because weight times seats can exceed an int.
        const qint64 product = qint64(std::max(weights.at(k), 0)) * seats;
        shares[k] = static_cast<int>(product / sum);
        remainders[k] = product % sum;
        given += shares[k];
    }
    // The seats still missing go to the largest remainders; a stable sort keeps ties in value
    // order.
    QList<qsizetype> order(used);
    for (qsizetype k = 0; k < used; ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&remainders](qsizetype a, qsizetype b) {
        return remainders.at(a) > remainders.at(b);
    });
    // Every remainder is smaller than the sum, so fewer seats are missing than there are values
    // with a remainder above 0. One pass is therefore enough, and a value of weight 0 gets
    // nothing.
    for (qsizetype i = 0; given < seats && i < order.size(); ++i, ++given)
        ++shares[order.at(i)];
    return shares;
}

// The copies of a value stand side by side, so the pool needs shuffling before it is dealt out by
// position. It has exactly the requested number of entries if some used weight is positive, and is
// empty otherwise.
QStringList build_pool(const QStringList& values, const QList<int>& weights, int seats) {
    const QList<int> shares = pool_shares(weights, static_cast<int>(values.size()), seats);
    QStringList pool;
    for (qsizetype k = 0; k < values.size(); ++k)
        for (int n = 0; n < shares.at(k); ++n)
            pool.append(values.at(k));
    return pool;
}

} // namespace demo_data
