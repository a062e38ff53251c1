#pragma once

/// Start-up steps shared by the entry point, the tests and the benchmark.
namespace Shell {

/// Names the application before its application object exists: organisation
/// "Tolvenard", domain "tolvenard.com", application "Tolvenard Quill",
/// the build's version (the project's), and Qt's plug-in application attribute. The settings
/// record, the data location and the work folder follow from these names.
void setApplicationIdentity();

/// Registers the resources compiled into the shell library (QML documents,
/// images, fonts and, when named at configure time, the certificates).
/// Idempotent; call after the application's names are set.
void initResources();

/// The entry point's steps once the application object exists (main.cpp and
/// the interface tests share them): initResources(), the QML type
/// "Tracker" 0.1 of module "analytics", logging configured (which makes the
/// settings record), and the start-up marks "application" and "logging".
void prepareApplication();

/// Ends the run at once when the display is lost, with the log's closing
/// entry written first (Shell::DisplayLoss). GUI thread, after
/// prepareApplication().
void watchDisplayLoss();

} // namespace Shell
