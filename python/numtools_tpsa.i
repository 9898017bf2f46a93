// (filled in with its classes)
