.pragma library

// How a person is named in a row: the first and last name where there is
// one, else the e-mail; the e-mail goes on a second line only under a name,
// so a row never shows an empty line or the same address twice.

// The first and last name joined, "" when blank or when it is only the
// e-mail again.
function nameOf(first, last, email) {
    var name = ((first || "") + " " + (last || "")).trim()
    return name === (email || "").trim() ? "" : name
}

function hasName(first, last, email) {
    return nameOf(first, last, email) !== ""
}

// The row's first line: the name, else the e-mail.
function title(first, last, email) {
    var name = nameOf(first, last, email)
    return name !== "" ? name : (email || "")
}
