.pragma library

// Message dialogs kept in a Loader: made when first shown; a dialog already
// made only takes the new properties and opens again, from the event loop
// (never inside the caller's handler).
function openDialog(loader, url, properties) {
    if (loader.item) {
        for (var name in properties)
            loader.item[name] = properties[name]
        loader.item.openLater()
        return
    }
    loader.setSource(url, properties)
}
