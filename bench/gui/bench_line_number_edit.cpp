// The line-numbered G-code editor on a large program: loading it and one renumbering after an
// edit, each over the whole 200 000-line document.
#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <benchmark/benchmark.h>
#include <cstdlib>

#include "ui/line_number_edit.h"

using murvane::ui::LineNumberPlainTextEdit;

namespace {

constexpr int LINE_COUNT = 200000;

QString large_program() {
    QString text;
    text.reserve(LINE_COUNT * 28);
    for (int i = 0; i < LINE_COUNT; ++i) {
        text += QStringLiteral("G1 X%1.250 Y%2.500 F1800").arg(1000 + i % 500).arg(800 + i % 300);
        if (i + 1 < LINE_COUNT) text += u'\n';
    }
    return text;
}

const QString& program() {
    static const QString text = large_program();
    return text;
}

void BM_SetPlainText(benchmark::State& state) {
    LineNumberPlainTextEdit editor;
    editor.setLineWrapMode(QPlainTextEdit::NoWrap);
    for (auto _ : state) {
        editor.setPlainText(program());
        benchmark::DoNotOptimize(editor.document()->blockCount());
    }
    state.counters["lines"] = LINE_COUNT;
}

// Enter in the middle of the document shifts every number below it; the renumbering rewrites
// the whole display.
void BM_RenumberAfterEnter(benchmark::State& state) {
    LineNumberPlainTextEdit editor;
    editor.setLineWrapMode(QPlainTextEdit::NoWrap);
    editor.setPlainText(program());
    for (auto _ : state) {
        state.PauseTiming();
        const QTextBlock block = editor.document()->findBlockByNumber(LINE_COUNT / 2);
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + 10);
        editor.setTextCursor(cursor);
        editor.textCursor().insertText(QStringLiteral("\n"));
        editor.renumber_timer()->stop();
        state.ResumeTiming();
        editor.renumber_visible_document();
        benchmark::DoNotOptimize(editor.document()->blockCount());
    }
    state.counters["lines"] = editor.document()->blockCount();
}

// The widget's own share of both: the clean and display forms of the whole text.
void BM_StripAndNumber(benchmark::State& state) {
    for (auto _ : state) {
        const QString shown = LineNumberPlainTextEdit::number_text(LineNumberPlainTextEdit::strip_numbers(program()));
        benchmark::DoNotOptimize(shown.size());
    }
}

BENCHMARK(BM_StripAndNumber)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SetPlainText)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RenumberAfterEnter)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // No window is shown: the editor needs an application object, not a display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
