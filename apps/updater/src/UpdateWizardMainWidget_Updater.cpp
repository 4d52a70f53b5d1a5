// The wizard's widget tree and About overlay.

#include "updater/UpdateWizardMainWidget.h"

#include "WizardSymbols_Updater.h"

#include <gp/Format.h>

#include <boost/format.hpp>

#include <atomic>
#include <utility>

namespace QZ {

namespace DETAIL {
// Builds the wizard's widgets once, in the constructor, and lays out the About overlay each time
// it is opened. A title panel, a body of firmware, info and button panels, and a hidden overlay
// hang below the main widget. Widgets that change later are kept in members, which the pages then
// fill with texts, attributes and active flags. Clicks pass through one filter and then reach
// onAction, onQuit, showAbout or hideAbout. Parents have to be created before their children, so
// the order of the create calls matters.
const qz::symbol s_attrIcon("icon");
const qz::symbol s_attrBackground("background");
const qz::symbol s_attrStep("step");
const qz::symbol s_attrProduct("product");
const qz::symbol s_attrTitleLength("titleLength");
const qz::symbol s_attrState("state");
const qz::symbol s_attrHasFocus("hasFocus");
} // namespace DETAIL

namespace {
// The About panel's area in the middle of the overlay.
constexpr int kAboutWidth = 450;
constexpr int kAboutHeight = 274;
// Titles this long (in UTF-8 bytes) get the smaller About title font.
constexpr std::size_t kLargeTitleBytes = 37;

// Clicks of the wizard's buttons. The second press of a double click is
// reported as a click of its own (marked isDouble); by then the first press
// has already changed the page, so it would run the next page's action or
// hit the button that moved under the pointer. The button marks exactly that
// press, so a deliberate later click is never lost.
template <class F> auto singleClicks(F f) {
  // The handler keeps its own copy of f because it outlives this call. The lambda is not mutable,
  // so f must be callable as const.
  return [f](const VWK::ButtonImpl::tSignalData* data) {
    // A null data pointer counts as an ordinary click, so f runs for it.
    if (data && data->isDouble) return;
    f();
  };
}
} // namespace

namespace GUI {
// Builds one row and hands back two things: the row as the result, for the caller to insert, and
// the value widget through the reference, for later text changes. The label beside it is not
// handed out, so its caption stays as given here.
template <class TLabel>
std::shared_ptr<VWK::Bar> createControlWithLabel(std::shared_ptr<TLabel>& value, const std::string& valueStyle,
                                                 const std::string& labelStyle, const std::string& caption) {
  auto row = std::make_shared<VWK::Bar>();
  row->styleBreadthMax();
  row->style(VWK::eAlignLeftToRight, nullptr);
  // Replaces whatever the caller's pointer held, so a member passed in is ready for setText after
  // the call.
  value = std::make_shared<TLabel>();
  row->insertChildWidget(value, "Value");
  value->style("", valueStyle.c_str());
  auto label = std::make_shared<TLabel>();
  row->insertChildWidget(label, "Label");
  label->style(caption, labelStyle.c_str());
  return row;
}
// The template's body is in this source file, so other sources can link only against the
// instantiation made here. Another label type needs its own line like this one.
template std::shared_ptr<VWK::Bar> createControlWithLabel<VWK::Label>(std::shared_ptr<VWK::Label>&,
                                                                      const std::string&, const std::string&,
                                                                      const std::string&);
} // namespace GUI

UpdateWizardMainWidget::UpdateWizardMainWidget(const std::string& productName, std::string productImageId,
                                               std::string productCode, std::string applicationName,
                                               std::string applicationTitle, std::string copyright,
                                               std::string versionText, std::string contributors1,
                                               std::string contributors2, std::string contributors3,
                                               std::string contributors4, std::string contributors5)
    : m_productName(productName), m_productImageId(std::move(productImageId)), m_productCode(std::move(productCode)),
      m_applicationName(std::move(applicationName)), m_applicationTitle(std::move(applicationTitle)),
      m_copyright(std::move(copyright)), m_versionText(std::move(versionText)),
      m_contributors1(std::move(contributors1)), m_contributors2(std::move(contributors2)),
      m_contributors3(std::move(contributors3)), m_contributors4(std::move(contributors4)),
      m_contributors5(std::move(contributors5)) {
  style(VWK::eAlignTopToBottom, "FirmwareUpdaterMainWidget");
  createTitle();
  createBody();
  // The overlay is a child of the wizard itself and not of the body, since showAbout spreads it
  // over the wizard's whole size.
  createAboutOverlay();
}

UpdateWizardMainWidget::~UpdateWizardMainWidget() = default;

// Zero means the update is still running, a negative value that it failed, a positive one that the
// write is done. The acquire load pairs with a release store, so what the writer did before
// storing the result is visible to whoever reads it here.
int UpdateWizardMainWidget::getUpdateResult() const {
  return std::atomic_ref<int>(m_updateResult).load(std::memory_order_acquire);
}

void UpdateWizardMainWidget::createTitle() {
  m_titlePanel = std::make_shared<VWK::Bar>();
  insertChildWidget(m_titlePanel, "FirmwareUpdaterTitlePanel");
  m_titlePanel->style(VWK::eAlignRightToLeft, "FirmwareUpdaterTitlePanel");

  auto headline = std::make_shared<VWK::Label>();
  m_titlePanel->insertChildWidget(headline, "FirmwareUpdaterTitlePanelHeadline");
  headline->style(m_applicationTitle, nullptr);

  m_aboutButton = std::make_shared<VWK::Button>();
  // The button is a child of the headline label, not of the title panel beside it.
  headline->insertChildWidget(m_aboutButton, "FirmwareUpdaterTitlePanelAbout");
  m_aboutButton->style("About", "FirmwareUpdaterTitlePanelAbout");
  // The handler holds a bare this, as do the other click handlers here, so no click may be
  // delivered after the wizard is gone.
  m_aboutButton->m_onClicked.connect(singleClicks([this] { showAbout(); }));
}

void UpdateWizardMainWidget::createBody() {
  m_bodyPanel = std::make_shared<VWK::Bar>();
  insertChildWidget(m_bodyPanel, "FirmwareUpdaterBodyPanel");
  m_bodyPanel->style(VWK::eAlignTopToBottom, "FirmwareUpdaterBodyPanel");
  // These three insert into m_bodyPanel, which therefore has to exist already. Their order is also
  // the order of the panels in the top-to-bottom body.
  createFirmwarePanel();
  createInfoPanel();
  createButtonPanel();
}

void UpdateWizardMainWidget::createFirmwarePanel() {
  m_firmwarePanel = std::make_shared<VWK::Bar>();
  m_bodyPanel->insertChildWidget(m_firmwarePanel, "FirmwareUpdaterFirmwarePanel");
  m_firmwarePanel->style(VWK::eAlignTopToBottom, "FirmwareUpdaterFirmwarePanel");

  auto body = std::make_shared<VWK::Bar>();
  m_firmwarePanel->insertChildWidget(body, "FirmwareUpdaterFirmwarePanelBody");
  body->style(VWK::eAlignLeftToRight, "FirmwareUpdaterFirmwarePanelBody");

  auto revisions = std::make_shared<VWK::Bar>();
  body->insertChildWidget(revisions, "FirmwareUpdaterFirmwarePanelRevisions");
  revisions->style(VWK::eAlignTopToBottom, "FirmwareUpdaterFirmwarePanelRevisions");
  // The call fills m_updaterFirmwareValue as a side effect, and showValues relies on it. The three
  // rows share one widget name, so that name does not identify a single row.
  revisions->insertChildWidget(GUI::createControlWithLabel(m_updaterFirmwareValue,
                                                           "FirmwareUpdaterNewestFirmwareRevisionValue",
                                                           "FirmwareUpdaterNewestFirmwareRevisionLabel",
                                                           "Updater Firmware"),
                               "FirmwareUpdaterFirmwarePanelRevisionsRow");
  revisions->insertChildWidget(GUI::createControlWithLabel(m_installedFirmwareValue,
                                                           "FirmwareUpdaterInstalledFirmwareRevisionValue",
                                                           "FirmwareUpdaterInstalledFirmwareRevisionLabel",
                                                           "Installed Firmware"),
                               "FirmwareUpdaterFirmwarePanelRevisionsRow");
  revisions->insertChildWidget(GUI::createControlWithLabel(m_serialNumberValue, "FirmwareUpdaterSerialNumberValue",
                                                           "FirmwareUpdaterSerialNumberLabel", "Serial Number"),
                               "FirmwareUpdaterFirmwarePanelRevisionsRow");

  m_deviceImage = std::make_shared<VWK::Bar>();
  body->insertChildWidget(m_deviceImage, "FirmwareUpdaterFirmwarePanelDeviceImage");
  m_deviceImage->style(VWK::eAlignTopToBottom, "FirmwareUpdaterFirmwarePanelDeviceImage");
  // No picture is loaded here. The image id goes out as a style attribute, which leaves the
  // picture to the style sheet.
  m_deviceImage->setAttribute(DETAIL::s_attrProduct, m_productImageId);

  // Stays active until showController opens one of its two pages, which switch it off.
  m_deviceImageOverlay = std::make_shared<VWK::Label>();
  m_deviceImage->insertChildWidget(m_deviceImageOverlay, "FirmwareUpdaterFirmwarePanelDeviceImageOverlay");
  m_deviceImageOverlay->style("", nullptr);
}

// The icon and the spinner take turns in this panel: the icon starts active and the spinner
// inactive, showPageUpdating swaps them, and the other pages swap them back.
void UpdateWizardMainWidget::createInfoPanel() {
  m_infoPanel = std::make_shared<VWK::Bar>();
  m_bodyPanel->insertChildWidget(m_infoPanel, "FirmwareUpdaterInfoPanel");
  m_infoPanel->style(VWK::eAlignLeftToRight, "Panel");

  m_infoIcon = std::make_shared<VWK::Label>();
  m_infoPanel->insertChildWidget(m_infoIcon, "FirmwareUpdaterInfoPanelIcon");
  m_infoIcon->style("", nullptr);
  m_infoIcon->setActive(true);

  m_spinner = std::make_shared<SpinningProgressWheel>();
  m_infoPanel->insertChildWidget(m_spinner, "FirmwareUpdaterSpinningProgressWheel");
  m_spinner->setActive(false);
  m_spinner->style(VWK::eAlignLeftToRight, "Panel");

  auto labelBar = std::make_shared<VWK::Bar>();
  labelBar->setBreadthMax();
  labelBar->setActive(true);
  m_infoPanel->insertChildWidget(labelBar, "FirmwareUpdaterInfoPanelLabelBar");

  m_infoLabel = std::make_shared<VWK::MultilineLabel>();
  labelBar->insertChildWidget(m_infoLabel, "FirmwareUpdaterInfoPanelLabel");
  // The label's height follows its text, and onChildsAligned needs that height to centre it.
  m_infoLabel->setAutoResize(true);
}

void UpdateWizardMainWidget::createButtonPanel() {
  m_buttonPanel = std::make_shared<VWK::Bar>();
  m_bodyPanel->insertChildWidget(m_buttonPanel, "FirmwareUpdaterButtonPanel");
  m_buttonPanel->style(VWK::eAlignRightToLeft, "Panel");

  m_actionButton = std::make_shared<VWK::Button>();
  m_buttonPanel->insertChildWidget(m_actionButton, "FirmwareUpdaterButtonAction");
  // A placeholder until run shows the first page, which sets the real text.
  m_actionButton->style("?ACTION?", nullptr);
  // One handler serves all pages; onAction picks the step from m_pageState, not from the button's
  // text.
  m_actionButton->m_onClicked.connect(singleClicks([this] { onAction(); }));

  m_quitButton = std::make_shared<VWK::Button>();
  m_buttonPanel->insertChildWidget(m_quitButton, "FirmwareUpdaterButtonQuit");
  m_quitButton->style("QUIT", nullptr);
  m_quitButton->m_onClicked.connect(singleClicks([this] { onQuit(); }));
}

// The overlay is itself a button, so a click on it closes the About view. The panel and its labels
// are disabled, which leaves the click to the overlay.
void UpdateWizardMainWidget::createAboutOverlay() {
  m_aboutOverlay = std::make_shared<VWK::Button>();
  insertChildWidget(m_aboutOverlay, "FirmwareUpdaterOverlay");
  m_aboutOverlay->style("", nullptr);
  // Keeps the overlay out of the wizard's own layout, as showAbout sets its position and size by
  // hand.
  m_aboutOverlay->setNoAlign(true);
  m_aboutOverlay->setActive(false);
  m_aboutOverlay->m_onClicked.connect(singleClicks([this] { hideAbout(); }));

  m_aboutPanel = std::make_shared<VWK::Bar>();
  m_aboutOverlay->insertChildWidget(m_aboutPanel, "FirmwareUpdaterOverlayPanel");
  m_aboutPanel->style(VWK::eAlignTopToBottom, "Panel");
  m_aboutPanel->setEnabled(false);

  m_aboutTitle = std::make_shared<VWK::Label>();
  m_aboutPanel->insertChildWidget(m_aboutTitle, "FirmwareUpdaterAboutTitle");
  m_aboutTitle->style(m_applicationTitle, nullptr);
  m_aboutTitle->setEnabled(false);
  // The value "large" speaks of the title's length, not of the font. A title of 36 bytes keeps the
  // normal font and one of 37 gets the attribute; a letter that takes two bytes in UTF-8 counts
  // twice.
  if (m_applicationTitle.size() >= kLargeTitleBytes) m_aboutTitle->setAttribute(DETAIL::s_attrTitleLength, "large");

  m_aboutInfos = std::make_shared<VWK::Bar>();
  m_aboutPanel->insertChildWidget(m_aboutInfos, "FirmwareUpdaterAboutInfos");
  m_aboutInfos->style(VWK::eAlignLeftToRight, "Panel");
  m_aboutInfos->setEnabled(false);

  m_aboutVersion = std::make_shared<VWK::Label>();
  m_aboutInfos->insertChildWidget(m_aboutVersion, "FirmwareUpdaterAboutVersion");
  boost::format version("%1% %2%");
  m_aboutVersion->style(GP::DETAIL::FormatApply<char>::apply(version, m_applicationName, m_versionText), nullptr);
  m_aboutVersion->setEnabled(false);

  m_aboutCopyright = std::make_shared<VWK::Label>();
  m_aboutInfos->insertChildWidget(m_aboutCopyright, "FirmwareUpdaterAboutCopyright");
  m_aboutCopyright->style(m_copyright, nullptr);
  m_aboutCopyright->setEnabled(false);

  m_aboutFirmwareRevision = std::make_shared<VWK::Label>();
  m_aboutPanel->insertChildWidget(m_aboutFirmwareRevision, "FirmwareUpdaterAboutFirmwareRevision");
  m_aboutFirmwareRevision->style("", nullptr);
  m_aboutFirmwareRevision->setEnabled(false);

  auto contributors = std::make_shared<VWK::Bar>();
  m_aboutPanel->insertChildWidget(contributors, "FirmwareUpdaterAboutContributors");
  contributors->style(VWK::eAlignTopToBottom, "Panel");
  // The lines appear in this order, and an empty string still adds its label.
  addContributorLine(contributors, m_contributors1);
  addContributorLine(contributors, m_contributors2);
  addContributorLine(contributors, m_contributors3);
  addContributorLine(contributors, m_contributors4);
  addContributorLine(contributors, m_contributors5);
}

// No member keeps the label, so it lives through the bar alone and its text is not changed later.
void UpdateWizardMainWidget::addContributorLine(std::shared_ptr<VWK::Bar> bar, const std::string& line) {
  auto label = std::make_shared<VWK::Label>();
  bar->insertChildWidget(label, "FirmwareUpdaterAboutContributorsLine");
  label->style(line, nullptr);
  label->setEnabled(false);
}

// The geometry is worked out anew at each opening, so it fits the wizard's present size. The size
// has to be set before the margins are derived from it, and the margins before the children are
// arranged.
void UpdateWizardMainWidget::showAbout() {
  m_aboutOverlay->setPos(getPos());
  m_aboutOverlay->setSize(getSize());
  const GP::Point size = m_aboutOverlay->getSize();
  const int dx = size.x - kAboutWidth;
  const int dy = size.y - kAboutHeight;
  // The second half is taken as the remainder, so an odd difference loses no pixel: a width of 801
  // gives dx = 351 and margins of 175 and 176, which leaves exactly 450 for the panel. A wizard
  // smaller than the panel yields negative margins.
  m_aboutOverlay->setMargin(VWK::Margin{dx / 2, dy / 2, dx - dx / 2, dy - dy / 2});
  m_aboutOverlay->arrangeChilds(VWK::eAlignLeftToRight, 0);
  // Comes last, so the panel is in place before the overlay shows.
  m_aboutOverlay->setActive(true);
}

void UpdateWizardMainWidget::hideAbout() { m_aboutOverlay->setActive(false); }

// Closes the About overlay as well, since that is a button too. The action and quit buttons come
// back when a page sets them active.
void UpdateWizardMainWidget::hideButtons() {
  m_actionButton->setActive(false);
  m_quitButton->setActive(false);
  m_aboutButton->setActive(false);
  m_aboutOverlay->setActive(false);
}

// Centres the info text vertically after each layout. The base class goes first, because the sizes
// read below are those its alignment leaves.
void UpdateWizardMainWidget::onChildsAligned() {
  VWK::Bar::onChildsAligned();
  const int labelHeight = m_infoLabel->getSize().y;
  // Without a height there is nothing to centre yet, so the position stays as it is.
  if (labelHeight == 0) return;
  // With a panel height of 100, a label of 40 and a top margin of 5, y is 30 - 5 = 25. The shift
  // rounds down, so a label taller than its panel by 9 gives -5 before the margin, not -4.
  const int y = ((m_infoPanel->getSize().y - labelHeight) >> 1) - m_infoLabel->getMargin().top;
  m_infoLabel->setPos(GP::Point{0, y});
}

} // namespace QZ
