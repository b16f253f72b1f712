#include "app/dark_theme.h"

// The order of the rules matters: among rules of equal specificity the later one wins, so the
// general QWidget rule stands before every rule for a particular kind of widget.
const char *const DARK_THEME = R"(
QMainWindow, QDialog {
    background-color: #1a1a1a;
    color: #e0e0e0;
}
QWidget {
    background-color: #1a1a1a;
    color: #e0e0e0;
}
QPushButton {
    background-color: #2d2d2d;
    color: #e0e0e0;
    border: 2px solid #444;
    border-radius: 5px;
    padding: 8px 16px;
    font-weight: bold;
}
QPushButton:hover {
    background-color: #3d3d3d;
    border-color: #666;
}
QPushButton:pressed {
    background-color: #1d1d1d;
}
QPushButton:disabled {
    background-color: #222;
    color: #666;
    border-color: #333;
}
QLineEdit, QTextEdit, QSpinBox, QComboBox {
    background-color: #2d2d2d;
    color: #e0e0e0;
    border: 2px solid #444;
    border-radius: 4px;
    padding: 6px;
}
QLineEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus {
    border-color: #666;
}
QTableWidget {
    background-color: #2d2d2d;
    color: #e0e0e0;
    gridline-color: #444;
    border: 2px solid #444;
}
QTableWidget::item {
    padding: 4px;
}
QTableWidget::item:selected {
    background-color: #4d4d4d;
}
QHeaderView::section {
    background-color: #1a1a1a;
    color: #e0e0e0;
    border: 1px solid #444;
    padding: 6px;
    font-weight: bold;
}
QTabWidget::pane {
    border: 2px solid #444;
    background-color: #1a1a1a;
}
QTabBar::tab {
    background-color: #2d2d2d;
    color: #e0e0e0;
    border: 2px solid #444;
    border-bottom: none;
    border-top-left-radius: 4px;
    border-top-right-radius: 4px;
    padding: 8px 16px;
    margin-right: 2px;
}
QTabBar::tab:selected {
    background-color: #1a1a1a;
    border-color: #666;
}
QTabBar::tab:hover {
    background-color: #3d3d3d;
}
QGroupBox {
    border: 2px solid #444;
    border-radius: 5px;
    margin-top: 12px;
    font-weight: bold;
    color: #e0e0e0;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 10px;
    padding: 0 5px;
}
QLabel {
    color: #e0e0e0;
}
QCheckBox {
    color: #e0e0e0;
}
QProgressBar {
    border: 2px solid #444;
    border-radius: 4px;
    background-color: #2d2d2d;
    text-align: center;
    color: #e0e0e0;
}
QProgressBar::chunk {
    background-color: #4d4d4d;
}
QMenuBar {
    background-color: #1a1a1a;
    color: #e0e0e0;
}
QMenuBar::item:selected {
    background-color: #2d2d2d;
}
QMenu {
    background-color: #2d2d2d;
    color: #e0e0e0;
    border: 2px solid #444;
}
QMenu::item:selected {
    background-color: #3d3d3d;
}
QComboBox QAbstractItemView {
    background-color: #2d2d2d;
    color: #e0e0e0;
    selection-background-color: #4d4d4d;
    border: 2px solid #444;
}
)";
