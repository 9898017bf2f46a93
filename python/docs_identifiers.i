// help() lists of the %-identifiers that the phase-space queries, the
// statistics records and the transport tables read, with their units: one
// text per kind of bunch, attached to every method that takes such a format.
%pythoncode %{
_vireloc_phase_space_ids = """%-identifiers of an s-based bunch (one value per particle):
  %x %y  position (mm)            %xp %yp %zp  slopes (mrad; zp is 1000)
  %t  arrival time (mm/c)         %dt  t minus the reference particle's (mm/c)
  %X %Y %Z  position at the reference particle's time (mm)
  %S  the bunch's S (mm)          %Px %Py %Pz %Pc %P  momenta (MeV/c)
  %px %py %pz  1000 P_i / P_ref (mrad)
  %E  total energy (MeV)          %K %Kx %Ky %Kz  kinetic energies (MeV)
  %pt  energy deviation, %d  momentum deviation (permille)
  %tp  1000 (E Pz0 - Pz E0) / (Pz0 Pz) (mm/c per m)
  %Vx %Vy %Vz %V  velocities (c)  %m  mass (MeV/c^2)   %Q  charge (e)
  %N  particles per macro-particle   %id   %a  anomalous magnetic moment
  %Sx %Sy %Sz  spin               %lost  S where lost (m)
  %lifetime  remaining proper lifetime (mm/c)
  %deg@f  RF phase at f MHz (degrees), as in deg@2998.5
The reference particle is the particle with id 0; once lost, that particle
as it was where it was lost (held in the bunch marked lost, or removed by
tracking), so that one reference holds across its loss; otherwise (no such
particle, or one lost with a mass or momentum not finite) the centroid of the
good particles. A number written between
identifiers becomes a column of its own."""

_vireloc_phase_space_t_ids = """%-identifiers of a time-based bunch (one value per particle):
  %X %Y %Z  position (mm; %S is Z)  %Px %Py %Pz %Pc %P  momenta (MeV/c)
  %px %py %pz  1000 P_i / P_ref (mrad)   %xp %yp %zp  slopes (mrad; zp is 1000)
  %t  the bunch's time (mm/c)     %t0 %t1  the particle's times (mm/c)
  %dt  -(Z - Z_ref) / beta_z (mm/c)   %tp  1000 / beta_z
  %E  total energy (MeV)          %K %Kx %Ky %Kz  kinetic energies (MeV)
  %pt  energy deviation, %d  momentum deviation (permille)
  %Vx %Vy %Vz %V  velocities (c)  %m  mass (MeV/c^2)   %Q  charge (e)
  %N  particles per macro-particle   %id   %a  anomalous magnetic moment
  %Sx %Sy %Sz  spin               %lost  time when lost (mm/c)
  %lifetime  remaining proper lifetime (mm/c)
  %deg@f  RF phase at f MHz (degrees)
Lower-case x, y, z are not identifiers of this bunch kind."""

_vireloc_info_ids = """%-identifiers of the s-based statistics (one value per bunch and sample):
  %S  position of the bunch (m)   %N  transmission (sum of N)
  %mean_x %mean_y %sigma_x %sigma_y  (mm)   %mean_t %sigma_t  (mm/c)
  %mean_xp %mean_yp %sigma_px %sigma_py  (mrad; px = 1000 Px / P_ref)
  %mean_Px %mean_Py %mean_Pz %mean_P (or %mean_Pc) %sigma_P  (MeV/c)
  %mean_K %mean_E %sigma_E  (MeV)   %sigma_pt  (permille)
  %mean_Sx %mean_Sy %mean_Sz  spin
  %emitt_x %emitt_y %emitt_4d  (mm mrad)   %emitt_z  (mm/c permille)
  %emitt_x_betatron %emitt_y_betatron  dispersion-corrected (mm mrad)
  %emitt_6d  (the product of the three planes' units)
  %alpha_x %alpha_y %alpha_z  (dimensionless)   %beta_x %beta_y  (m)
  (emitt_x, emitt_y are the plain rms emittances; alpha_x, beta_x and
  emitt_x_betatron, likewise y, describe the betatron ellipse, the beam at
  fixed energy; alpha_z, beta_z, emitt_z the plain longitudinal ellipse)
  Every emittance is normalised: the geometric one times P0/m0, the
  momentum and mass of the reference particle (the particle with id 0; once
  lost, that particle as it was where it was lost, held in the bunch or
  removed by tracking; the centroid of the good particles when the bunch has
  neither), so
  a loss of particle 0 on the way does not change the normalisation.
  %beta_z  (mm/c per permille)    %disp_x %disp_y  (m)
  %disp_z  (mm/c per permille)    %disp_px %disp_py  (mrad per permille)
  %rmax %rmax90 %rmax99 %rmax99.9 %xmax %xmax90 %xmax99
  %ymax %ymax90 %ymax99  (mm)"""

_vireloc_info_t_ids = """%-identifiers of the time-based statistics (one value per bunch and sample):
  %t  bunch time (mm/c)           %N  transmission (sum of N)
  %mean_X %mean_Y %mean_Z (or %mean_S) %sigma_X %sigma_Y %sigma_Z  (mm)
  %mean_Px %mean_Py %mean_Pz %sigma_Px %sigma_Py %sigma_Pz  (MeV/c)
  %mean_K %mean_E %sigma_E  (MeV)   %mean_Sx %mean_Sy %mean_Sz  spin
  %emitt_x %emitt_y %emitt_4d  (mm mrad)   %emitt_z  (mm permille)
  %emitt_x_betatron %emitt_y_betatron  dispersion-corrected (mm mrad)
  %emitt_6d  (the product of the three planes' units)
  %alpha_x %alpha_y %alpha_z  (dimensionless)   %beta_x %beta_y  (m)
  (emitt_x, emitt_y are the plain rms emittances; alpha_x, beta_x and
  emitt_x_betatron, likewise y, describe the betatron ellipse, the beam at
  fixed Pz; alpha_z, beta_z, emitt_z the plain longitudinal ellipse)
  %beta_z  (mm per permille)      %disp_x %disp_y  (m)
  %disp_z  (mm per permille)      %disp_px %disp_py  (mrad per permille)
  %rmax %rmax90 %rmax99 %rmax99.9 %xmax %xmax90 %xmax99
  %ymax %ymax90 %ymax99  (mm)"""

for _vireloc_class, _vireloc_name, _vireloc_text in (
        (Bunch6d, "get_phase_space", _vireloc_phase_space_ids),
        (Bunch6dT, "get_phase_space", _vireloc_phase_space_t_ids),
        (Bunch6d, "get_info", _vireloc_info_ids),
        (Bunch6d_info, "get_bunch_info", _vireloc_info_ids),
        (Bunch6dT, "get_info", _vireloc_info_t_ids),
        (Bunch6dT_info, "get_bunch_info", _vireloc_info_t_ids),
        (Lattice, "get_transport_table", _vireloc_info_ids),
        (Lattice_view, "get_transport_table", _vireloc_info_ids),
        (Volume, "get_transport_table_from_screens", _vireloc_info_ids),
        (Volume, "get_transport_table", _vireloc_info_t_ids),
        (TransportTable, "get_transport_table", _vireloc_info_ids + "\nSnapshots of time-based bunches:\n"
         + _vireloc_info_t_ids.split("\n", 1)[1])):
    _vireloc_late_doc(_vireloc_class, _vireloc_name, _vireloc_text)
del _vireloc_class, _vireloc_name, _vireloc_text
%}
