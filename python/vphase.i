// The name form of a Volume's items: volume["Q*"] gives the matches of
// get_elements_by_name (placed elements, then Bpm elements): one element
// alone, else a list.
%extend Volume {
  std::vector< std::shared_ptr< Element > > __getitem__(const char *pattern) const
  {
    return $self->get_elements_by_name(pattern);
  }
}
