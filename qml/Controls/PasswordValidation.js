.pragma library

// The password checks that the registration page and the change-password
// dialog share.

function hasEdgeSpace(text) {
    return text.length > 0 && (text.charAt(0) === " " || text.charAt(text.length - 1) === " ")
}

// Eight or more printable ASCII characters, space to tilde.
function isPrintableAscii(text) {
    return /^[ -~]{8,}$/.test(text)
}
