// (filled as the classes arrive)
