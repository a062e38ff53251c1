#pragma once

#include "Creation/CreateDocumentTask.h"
#include "documents/PDF.h"
#include "records/Document.h"

#include <string>

#include <QString>

/// A copy of a document; keeps the source's name.
class CloneDocumentTask final : public CreateDocumentTask
{
public:
    explicit CloneDocumentTask(const CQ::Document::ID& sourceId);
    [[nodiscard]] int create(CQ::Document::ID& newId) override;
    [[nodiscard]] std::string documentName() override;

private:
    CQ::Document::ID m_sourceId;
};

/// A template made from a document, at the top level.
class CreateTemplateFromDocumentTask final : public CreateDocumentTask
{
public:
    explicit CreateTemplateFromDocumentTask(const CQ::Document::ID& sourceId);
    [[nodiscard]] int create(CQ::Document::ID& newId) override;
    [[nodiscard]] std::string documentName() override;

private:
    CQ::Document::ID m_sourceId;
};

/// A document made from a template, at the top level.
class CreateDocumentFromTemplateTask final : public CreateDocumentTask
{
public:
    explicit CreateDocumentFromTemplateTask(const CQ::Document::ID& templateId);
    [[nodiscard]] int create(CQ::Document::ID& newId) override;
    [[nodiscard]] std::string documentName() override;

private:
    CQ::Document::ID m_templateId;
};

/// A document made from a PDF file where it lies: opened with its password
/// for the page count (6 when it does not open), then created by the
/// document manager; named `name`. A task given what an earlier open found
/// (setOpened) does not open the file again. With `deleteSource` the file at
/// `path` (a regular file) is removed after the work, whatever its result.
class CreateDocumentFromPdfTask final : public CreateDocumentTask
{
public:
    CreateDocumentFromPdfTask(QString path, QString password, QString name, bool deleteSource);
    /// What opening the file with the task's password gave: a QPdfium
    /// status (Success only with a document open) and the page count.
    void setOpened(int status, int pages);
    [[nodiscard]] int create(CQ::Document::ID& newId) override;
    [[nodiscard]] std::string documentName() override;

    [[nodiscard]] const QString& path() const { return m_path; }
    [[nodiscard]] bool deletesSource() const { return m_deleteSource; }

protected:
    void afterWork() override;

private:
    QString m_path;
    QString m_password;
    bool m_deleteSource;
    bool m_opened = false;
    int m_openStatus = 0;
    int m_openPages = 0;
    CQ::PDF m_pdf;
};
