// One rebuild of the start page's grid with 20 recent projects whose documents carry the 520 x 300
// work-area picture the saver embeds: each card reads and parses its document, decodes the
// picture and scales it. Two kinds of picture: a drawn view (flat colours, a grid, shaded shapes:
// what the saver captures) and noise (the largest PNG a 520 x 300 picture gives).
#include <QApplication>
#include <QBuffer>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "ui/project_workspace.h"

namespace fs = std::filesystem;
using murvane::ui::ProjectWorkspaceWidget;

namespace {

// Only the hues depend on the seed, so a given seed paints the same picture in each run.
QImage view_picture(int seed) {
    QImage image(520, 300, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, 0, 300);
    ground.setColorAt(0, QColor(58, 62, 70));
    ground.setColorAt(1, QColor(28, 30, 34));
    painter.fillRect(image.rect(), ground);
    painter.setPen(QPen(QColor(90, 96, 106), 1));
    // The lines start evenly spaced at y = 150 and spread to twice their distance from x = 260 at
    // the bottom edge: x = 0 ends at -260 and x = 520 at 780, where the painter clips them.
    for (int x = 0; x <= 520; x += 26) painter.drawLine(x, 150, 260 + (x - 260) * 2, 300);
    for (int y = 150; y <= 300; y += 15) painter.drawLine(0, y, 520, y);
    for (int i = 0; i < 6; ++i) {
        QLinearGradient shade(0, 60, 0, 240);
        // The remainder keeps the hue within the 0 to 359 that fromHsv accepts: seed 19 with shape
        // 5 gives 910 % 360 = 190. Nine seeds make a full circle, so seeds 0, 9 and 18 share their
        // colours.
        shade.setColorAt(0, QColor::fromHsv((seed * 40 + i * 30) % 360, 140, 230));
        shade.setColorAt(1, QColor::fromHsv((seed * 40 + i * 30) % 360, 160, 120));
        painter.setBrush(shade);
        painter.setPen(QPen(QColor(20, 20, 20), 1.5));
        const int x = 60 + i * 70;
        painter.drawPolygon(QPolygon({QPoint(x, 230), QPoint(x + 50, 215), QPoint(x + 60, 80 + i * 9), QPoint(x + 8, 95)}));
    }
    // The painter has to let go of the image before the image is handed to the caller.
    painter.end();
    return image;
}

QImage noise_picture(int seed) {
    QImage image(520, 300, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(seed + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Format_RGB32 expects the top byte to be 0xff; the other 24 bits stay random. PNG can
        // hardly shrink such pixels, so about 520 x 300 x 3 = 468 000 bytes remain, and base64
        // adds a third to that.
        for (int x = 0; x < image.width(); ++x) line[x] = random.generate() | 0xff000000u;
    }
    return image;
}

// Puts the JSON together as text. Base64 uses no quote or backslash, so the picture can go between
// the quotes without escaping.
std::string document(const QImage& picture) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    std::string text = R"({"format": "ostrevin-project", "format_version": 2, "metadata": {"saved_at": "2025-03-07T09:05:59", "workspace_preview_png": ")";
    text += png.toBase64().toStdString();
    text += R"("}, "settings": {)";
    // The comma goes in front of each entry but the first, since JSON allows none after the last.
    // The std::string in the middle makes the + a string concatenation instead of pointer
    // arithmetic.
    for (int i = 0; i < 62; ++i) text += (i ? ", " : "") + std::string("\"key_") + std::to_string(i) + "\": 12.5";
    return text + "}, \"files\": []}";
}

void BM_RefreshTwentyCards(benchmark::State& state) {
    const bool noise = state.range(0) == 1;
    const fs::path root = fs::temp_directory_path() / ("murvane_bench_project_page_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "projects");
    std::string history = "[";
    std::size_t document_bytes = 0;
    for (int i = 0; i < 20; ++i) {
        const fs::path file = root / "projects" / ("project_" + std::to_string(i) + ".ostv");
        const std::string text = document(noise ? noise_picture(i) : view_picture(i));
        document_bytes += text.size();
        std::ofstream(file, std::ios::binary) << text;
        history += (i ? ", \"" : "\"") + file.string() + "\"";
    }
    // The temporary stream closes at the end of this statement, so the list is on disk before the
    // page gets its path.
    std::ofstream(root / "recent_projects.json", std::ios::binary) << history + "]";
    {
        // The enclosing block destroys the page before the folder it reads from is removed.
        ProjectWorkspaceWidget page(QString::fromStdString((root / "recent_projects.json").string()));
        page.resize(1400, 900);
        for (auto _ : state) {
            page.refresh();
            benchmark::DoNotOptimize(page.list->count());
            state.PauseTiming();
            // No event loop runs here, so widgets released with deleteLater would pile up from
            // pass to pass. Delivering their delete events by hand frees them, outside the timing.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            state.ResumeTiming();
        }
        state.counters["cards"] = page.list->count();
        // The mean size of one document: the total over 20 files, in units of 1024 bytes.
        state.counters["doc_kB"] = static_cast<double>(document_bytes) / 20.0 / 1024.0;
    }
    fs::remove_all(root);
}

// Arg 0 uses the drawn pictures and arg 1 the noise.
BENCHMARK(BM_RefreshTwentyCards)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // No window is shown: the page needs an application object, not a display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
