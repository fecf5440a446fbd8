/*
 * Builds the factory texts of the consent forms and lists the placeholder marks that such texts
 * can carry. Each form mixes its own prose with shared pieces for patient details, numbered
 * sections and signatures, and one function joins these blocks into a single string. The marks in
 * braces stay in the result as they are, since nothing here fills them in. Both public lists are
 * built on their first call and then kept until the program ends.
 */
#include "consent_defaults.h"

#include <QStringList>

namespace consent_defaults {

using namespace Qt::Literals::StringLiterals;

namespace {

// A template is a list of blocks; a block is a list of lines. Blocks are separated by one
// empty line and the text ends with a line break, so the frame cannot drift between the
// three templates.
using Block = QStringList;

// Joins lines with one line break and blocks with two. The blocks {A} and {B, C} give
// "A\n\nB\nC\n". An empty block would still get its separators and so widen the gap, and an empty
// list gives a lone line break.
QString compose(const QList<Block>& blocks) {
    QStringList parts;
    parts.reserve(blocks.size());
    for (const Block& block : blocks)
        parts << block.join(u'\n');
    return parts.join(u"\n\n"_s) + u'\n';
}

// A heading with numbered items "1. text；", the last one closing with "。".
Block numbered(const QString& heading, const QStringList& items) {
    // The heading becomes the first line of the block, so item i ends up at index i + 1, which is
    // also its printed number. Without items the block is the heading alone.
    Block block{heading};
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Items are passed without closing punctuation, because it is added here. Three items a,
        // b, c become "1. a；", "2. b；" and "3. c。", so adding an item at the end needs no change
        // to the one before it.
        const QString end = i + 1 == items.size() ? u"。"_s : u"；"_s;
        block << QString::number(i + 1) + u". "_s + items.at(i) + end;
    }
    return block;
}

// Returns a new block on each call, so a caller may append lines of its own without touching the
// other forms. The marks must be spelt as in PLACEHOLDERS(), which repeats them by hand.
Block field_lines() {
    return {
        u"患者姓名：{name}\u3000\u3000性别：{gender}\u3000\u3000年龄：{age}"_s,
        u"档案编号：{archive_no}\u3000\u3000联系电话：{phone}"_s,
        u"拟行项目：{project}\u3000\u3000治疗日期：{date}"_s,
    };
}

// The two signature blocks. The doctor's line carries eight ideographic spaces so that both
// date fields line up.
Block patient_signature() {
    return {u"患者（或监护人）签字：________________\u3000\u3000日期：______年____月____日"_s};
}

// The eight spaces follow from the labels: 患者（或监护人）签字： has 11 full-width characters and 医师签字： has
// 5. The difference of 6, plus the 2 spaces on the patient's line, makes 8. Changing either label
// means counting again.
Block doctor_signature() {
    return {u"医师签字：________________"
            u"\u3000\u3000\u3000\u3000\u3000\u3000\u3000\u3000"
            u"日期：______年____月____日"_s};
}

// Neighbouring literals without a comma merge into one line, and a comma starts the next line, so
// a stray or lost comma changes the layout. Item numbers are generated, but the section numerals 一
// to 六 are typed into the headings and need renumbering by hand when a section is added.
QString laser_template() {
    return compose({
        {u"激光 / 光电治疗知情同意书"_s},
        field_lines(),
        {u"尊敬的顾客："_s,
         u"感谢您选择本中心的光电类治疗。为保障您的健康与知情权利，请在治疗前仔细阅读本同意书，"
         u"了解本项目的适应证、禁忌证、可能出现的风险及注意事项。如有任何疑问，请在签字前向接诊"
         u"医生咨询。"_s},
        {u"一、治疗原理与预期效果"_s,
         u"激光及强脉冲光等光电治疗利用特定波长的光能被皮肤中的黑色素、血红蛋白或水分选择性吸收，"
         u"产生光热作用，从而达到淡化色素、改善血管性问题、促进胶原新生等目的。治疗效果因个人肤质、"
         u"病变类型及深度不同而存在差异，通常需要多次治疗方能达到较理想的效果。"_s},
        {u"二、适应证"_s,
         u"本项目适用于色素性病变、血管性病变、痤疮及痘印、毛孔粗大、肤色暗沉及光老化等皮肤问题。"
         u"是否适合治疗，须经医生面诊评估并结合皮肤测试结果确认。"_s},
        numbered(u"三、禁忌证（如有以下情况请务必告知医生）"_s,
                 {
                     u"妊娠期或哺乳期"_s,
                     u"治疗区域存在活动性感染、开放性伤口或皮肤肿瘤"_s,
                     u"患有光敏性疾病，或近期服用光敏性药物"_s,
                     u"近 2 周内有日光暴晒史，或使用过光敏性化妆品"_s,
                     u"瘢痕体质，或患有严重糖尿病、免疫系统疾病、凝血功能障碍"_s,
                     u"体内植入心脏起搏器或其他电子装置"_s,
                 }),
        numbered(
            u"四、可能出现的风险与并发症"_s,
            {
                u"治疗过程中可能出现刺痛、灼热感，一般可以耐受"_s,
                u"治疗后可能出现暂时性红斑、水肿、结痂或色素改变，通常在数天至数周内逐渐消退"_s,
                u"极少数情况下可能出现水疱、色素沉着或色素减退、感染及瘢痕形成"_s,
                u"由于个体差异，治疗效果及恢复时间因人而异，部分顾客需要增加治疗次数"_s,
            }),
        numbered(u"五、术后注意事项"_s,
                 {
                     u"治疗后 24 小时内治疗区域避免沾水"_s,
                     u"严格防晒，外出时使用 SPF30 及以上的防晒产品"_s,
                     u"一周内避免使用含果酸、酒精等成分的刺激性护肤品"_s,
                     u"切勿抓挠治疗部位，结痂请待其自然脱落，出现水疱时不可自行挑破处理"_s,
                     u"遵医嘱使用修复敷料，并按约定时间复诊"_s,
                 }),
        numbered(u"六、其他说明"_s,
                 {
                     u"本治疗由具备相应资质的医务人员使用合规的设备实施"_s,
                     u"治疗过程中如有不适，您有权随时要求暂停治疗"_s,
                     u"本同意书一式两份，患者与本中心各执一份，具有同等效力"_s,
                 }),
        {u"本人已仔细阅读并充分理解上述内容，医生已向本人详细说明本治疗可能出现的风险、并发症及"
         u"其他可供选择的治疗方案，本人的疑问均已得到解答。经慎重考虑，本人自愿接受本项治疗。"_s},
        patient_signature(),
        doctor_signature(),
    });
}

QString injection_template() {
    Block fields = field_lines();
    // Added to the local copy, so the product line follows the patient details with no empty line
    // between. Its blanks are underscores to be filled in by hand, not marks.
    fields << u"使用产品：__________（品牌）\u3000批号：__________\u3000剂量：__________"_s;
    return compose({
        {u"注射填充治疗知情同意书"_s},
        fields,
        {u"尊敬的顾客："_s,
         u"感谢您选择本中心的注射类治疗。注射治疗属于医疗行为，为保障您的健康与知情权利，请在治疗前"
         u"仔细阅读本同意书，了解本项目的适应证、禁忌证、可能出现的风险及注意事项。如有任何疑问，"
         u"请在签字前向接诊医生咨询。"_s},
        {u"一、治疗目的"_s,
         u"通过在特定部位注射透明质酸等填充材料或肉毒毒素，改善皱纹、组织凹陷及轮廓不足等问题，"
         u"达到年轻化与面部美化的效果。效果维持时间因产品种类、注射部位及个人代谢情况而异，部分"
         u"项目需要定期补充注射。"_s},
        numbered(u"二、禁忌证"_s,
                 {
                     u"妊娠期、哺乳期或近期有备孕计划"_s,
                     u"注射部位存在感染、炎症或其他皮肤病变"_s,
                     u"对所用产品的任何成分过敏"_s,
                     u"患有自身免疫性疾病、重症肌无力或凝血功能障碍"_s,
                     u"近期服用抗凝药物，或拟行肉毒素注射者正在使用氨基糖苷类抗生素"_s,
                 }),
        numbered(u"三、可能出现的风险与并发症"_s,
                 {
                     u"注射部位可能出现疼痛、肿胀、淤青，通常在 1～2 周内消退"_s,
                     u"可能出现局部硬结、凹凸不平或左右不对称"_s,
                     u"极少数情况下可能发生血管栓塞，导致局部皮肤坏死，甚至视力受损"_s,
                     u"可能出现过敏反应、肉芽肿或感染"_s,
                     u"肉毒素注射后可能出现暂时性表情不自然或眼睑下垂"_s,
                 }),
        numbered(u"四、治疗后注意事项"_s,
                 {
                     u"治疗后 24 小时内避免按压、揉搓注射部位"_s,
                     u"一周内避免桑拿、饮酒及辛辣刺激性饮食"_s,
                     u"肉毒素注射后 4 小时内保持直立，避免平躺"_s,
                     u"如出现持续疼痛、皮肤发白或视物异常，请立即返院就诊"_s,
                 }),
        {u"五、产品与资质说明"_s,
         u"本中心所用注射产品均为经国家药品监督管理部门批准的合规产品，来源可追溯。治疗前您可查验"
         u"产品包装、名称及批号，注射由具备相应资质的医师操作。"_s},
        {u"本人已仔细阅读并充分理解上述内容，医生已向本人详细说明本次注射治疗可能出现的风险、并发症"
         u"及其他可供选择的治疗方案，本人的疑问均已得到解答，并已确认所用产品信息。经慎重考虑，本人"
         u"自愿接受本项治疗。"_s},
        patient_signature(),
        doctor_signature(),
    });
}

// Shorter in form than the other two: it has no greeting, and the patient's declaration is part of
// section 四 instead of a block of its own.
QString skin_template() {
    return compose({
        {u"皮肤治疗项目知情同意书"_s},
        field_lines(),
        {u"一、治疗目的"_s,
         u"本项目通过果酸焕肤、微针等非光电类治疗方式，改善痤疮、痘印、毛孔粗大、肤色不均及皮肤"
         u"老化等问题，帮助皮肤恢复健康状态。治疗效果因个人肤质及皮肤状况而存在差异，通常需要按"
         u"疗程多次治疗。"_s},
        {u"二、风险告知"_s,
         u"治疗过程中及治疗后可能出现刺痛、灼热、泛红、轻度肿胀、干燥脱屑等反应，一般数天内可自行"
         u"缓解；少数情况下可能出现色素沉着、过敏、感染或原有皮肤问题暂时加重。医生将根据您的皮肤"
         u"状况调整治疗方案，以尽量降低风险。"_s},
        numbered(u"三、注意事项"_s,
                 {
                     u"治疗后请遵医嘱做好清洁、保湿与防晒等护理"_s,
                     u"如出现持续红肿、疼痛、水疱等异常反应，请及时联系本中心工作人员"_s,
                     u"请按预约时间完成疗程，以保证治疗效果"_s,
                 }),
        {u"四、其他"_s,
         u"本同意书一式两份，患者与本中心各执一份，具有同等效力。本人已仔细阅读并充分理解上述内容，"
         u"相关风险及注意事项已由医生告知，本人的疑问均已得到解答。经慎重考虑，本人自愿接受本项"
         u"治疗。"_s},
        patient_signature(),
        doctor_signature(),
    });
}

} // namespace

// The local static is initialised once, even if threads call at the same time, and the reference
// stays valid afterwards. The list title is separate from the heading inside the text: the first
// form is 激光光电 in the title and 激光 / 光电 in the heading, so do not match one against the other.
const QList<ConsentTemplate>& DEFAULT_CONSENT_TEMPLATES() {
    static const QList<ConsentTemplate> templates = {
        {u"激光光电治疗知情同意书"_s, laser_template(), u"激光、强脉冲光等光电类治疗项目通用"_s},
        {u"注射填充治疗知情同意书"_s, injection_template(), u"玻尿酸 / 肉毒素等注射类项目通用"_s},
        {u"皮肤治疗项目知情同意书"_s, skin_template(), u"刷酸、微针等非光电类项目通用"_s},
    };
    return templates;
}

// Each mark includes its braces, so replacing it leaves none behind. The factory texts use all of
// them except {org} and {doctor}.
const QList<Placeholder>& PLACEHOLDERS() {
    static const QList<Placeholder> placeholders = {
        {u"{name}"_s, u"患者姓名"_s},   {u"{gender}"_s, u"性别"_s},
        {u"{age}"_s, u"年龄"_s},        {u"{archive_no}"_s, u"档案编号"_s},
        {u"{phone}"_s, u"联系电话"_s},  {u"{project}"_s, u"拟行项目"_s},
        {u"{date}"_s, u"治疗日期"_s},   {u"{org}"_s, u"机构名称"_s},
        {u"{doctor}"_s, u"签署医师"_s},
    };
    return placeholders;
}

} // namespace consent_defaults
