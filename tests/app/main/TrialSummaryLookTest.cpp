// The trial summary dialog's output toggles as a user sees them, measured on
// the grabbed dialog, not on the buttons' state: a chosen toggle has a
// coloured, darker, sunken face; an unchosen one the plain face of the
// dialog's other buttons, raised; a click turns one look into the other.
// The pictures are saved in the documents folder (RVX_KEEP_TEST_FILES keeps
// them for a look).
#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/main/VesselSelect.h"
#include "tests/app/main/MainTestSupport.h"

namespace rvx::test {
namespace {

// A toggle's face on the picture.
struct Face {
  QColor colour;      // the commonest colour inside the frame
  double top = 0;     // mean lightness of the frame's top edge
  double bottom = 0;  // and of its bottom edge
};

double MeanLightness(const QImage& picture, int y, int left, int right) {
  double sum = 0;
  for (int x = left; x <= right; ++x)
    sum += QColor(picture.pixel(x, y)).lightnessF();
  return sum / (right - left + 1);
}

Face FaceOf(const QImage& picture, const QWidget& dialog, const QPushButton& button) {
  const QRect place(button.mapTo(&dialog, QPoint()), button.size());
  const QRect inner = place.adjusted(4, 4, -4, -4);
  std::map<QRgb, int> counts;
  for (int y = inner.top(); y <= inner.bottom(); ++y)
    for (int x = inner.left(); x <= inner.right(); ++x)
      ++counts[picture.pixel(x, y)];
  Face face;
  face.colour = QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                         return a.second < b.second;
                       })->first);
  face.top = MeanLightness(picture, place.top() + 1, inner.left(), inner.right());
  face.bottom = MeanLightness(picture, place.bottom() - 1, inner.left(), inner.right());
  return face;
}

int Distance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue())});
}

class TrialSummaryLookTest : public ::testing::Test, public MainWindowFixture {
 protected:
  // The dialog as it opens with the stored choice of Excel and text.
  void SetUp() override {
    AddVesselAndTrial(1);
    window_ = NewWindow();
    ModalAnswerer answer;
    answer.On<TFrm_VesselSelect>([](TFrm_VesselSelect& d) { d.Btn_OK->click(); });
    ASSERT_EQ(window_->Start(), TStartResult::srStarted);
    window_->DMSystem()->SetSummarySelections(true, true, false, false);
    dialog_ = std::make_unique<TFrm_TrialSummary>(
        nullptr, *window_->ReportManager(), *window_->RunManager(), *window_->DMSystem(), box_);
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
  }
  void TearDown() override {
    dialog_.reset();
    window_.reset();
  }

  // Grabs the dialog, saves it as name and checks that exactly the toggles
  // in chosen look chosen.
  void ExpectChosen(const char* name, const std::vector<QPushButton*>& chosen) {
    const QImage picture = dialog_->grab().toImage();
    picture.save(QString::fromStdString(docs_.Path() + "/" + name));
    const Face plain = FaceOf(picture, *dialog_, *dialog_->Btn_Continue);
    for (QPushButton* toggle :
         {dialog_->Btn_PDF, dialog_->Btn_Print, dialog_->Btn_XLS, dialog_->Btn_CSV}) {
      const bool on = std::find(chosen.begin(), chosen.end(), toggle) != chosen.end();
      SCOPED_TRACE(toggle->text().replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString() +
                   (on ? " chosen" : " unchosen"));
      const Face face = FaceOf(picture, *dialog_, *toggle);
      SCOPED_TRACE("face " + face.colour.name().toStdString() + ", plain " +
                   plain.colour.name().toStdString());
      if (on) {
        // Coloured and clearly darker than a plain button, shaded from the
        // top: pressed in.
        EXPECT_GT(face.colour.hslSaturation(), 100);
        EXPECT_LT(face.colour.lightnessF(), plain.colour.lightnessF() - 0.25);
        EXPECT_LT(face.top, face.bottom);
      } else {
        // The plain button colour, lit from the top: standing out.
        EXPECT_LE(Distance(face.colour, plain.colour), 8);
        EXPECT_GT(face.top, face.bottom);
      }
    }
  }

  std::unique_ptr<TFrm_Main> window_;
  std::unique_ptr<TFrm_TrialSummary> dialog_;
};

TEST_F(TrialSummaryLookTest, ChosenTogglesLookPressedAndAClickTurnsTheLook) {
  ExpectChosen("summary-stored.png", {dialog_->Btn_XLS, dialog_->Btn_CSV});
  // A user choosing the report and dropping the text file.
  QTest::mouseClick(dialog_->Btn_PDF, Qt::LeftButton);
  QTest::mouseClick(dialog_->Btn_CSV, Qt::LeftButton);
  ExpectChosen("summary-clicked.png", {dialog_->Btn_XLS, dialog_->Btn_PDF});
}

}  // namespace
}  // namespace rvx::test
