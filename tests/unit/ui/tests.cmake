# The accessibility tests open a window of the embedded skin.
qvx_embed_skin(ui_test)
